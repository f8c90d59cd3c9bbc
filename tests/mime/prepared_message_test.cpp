// A message another program wrote: its header fields read for the envelope,
// and a field taken out without touching any other byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/PreparedMessage.h"

namespace smtpclt::mime {

namespace {

const std::string kText =
    "From: Alice <alice@example.com>\r\n"
    "to: bob@example.com,\r\n"
    "\tcarol@example.com\r\n"
    "BCC: dave@example.com\r\n"
    "X-Note: Bcc: not a field\r\n"
    "bcc:erin@example.com\n"
    "\n"
    "Bcc: body text, not a field\n";

}  // namespace

TEST(PreparedMessage, FieldValuesAreUnfoldedAndCaseBlind) {
    const PreparedMessage message(kText);
    struct Case {
        std::string name;
        std::vector<std::string> values;
    } cases[] = {
        {"From", {"Alice <alice@example.com>"}},
        {"To", {"bob@example.com,\tcarol@example.com"}},
        {"Bcc", {"dave@example.com", "erin@example.com"}},
        {"Cc", {}},
        {"Note", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(message.FieldValues(c.name), c.values) << c.name;
}

TEST(PreparedMessage, RemoveFieldKeepsEveryOtherByte) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {kText,
         "From: Alice <alice@example.com>\r\n"
         "to: bob@example.com,\r\n"
         "\tcarol@example.com\r\n"
         "X-Note: Bcc: not a field\r\n"
         "\n"
         "Bcc: body text, not a field\n"},
        // Continuation lines go with their field.
        {"Bcc: a@example.com,\n b@example.com\nSubject: s\n\nbody", "Subject: s\n\nbody"},
        // No body at all, and no line end at the very end.
        {"Subject: s\nBcc: a@example.com", "Subject: s\n"},
        {"Subject: s\n", "Subject: s\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        PreparedMessage message(c.text);
        message.RemoveField("Bcc");
        EXPECT_EQ(message.text(), c.expected) << c.text;
    }
}

TEST(PreparedMessage, EightBitBytesInTheHeaderOrAnywhere) {
    EXPECT_FALSE(PreparedMessage("Subject: s\n\nplain\n").HasEightBitBytes());
    const PreparedMessage body_only("Subject: s\n\nCaf\xC3\xA9\n");
    EXPECT_TRUE(body_only.HasEightBitBytes());
    EXPECT_FALSE(body_only.HasEightBitHeader());
    EXPECT_TRUE(PreparedMessage("Subject: Caf\xC3\xA9\n\nx\n").HasEightBitHeader());
}

}  // namespace smtpclt::mime
