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

// Lines end where the DATA filter ends them: a field behind a lone CR is a
// field (the server would see it as one), in a file of CR line ends too.
TEST(PreparedMessage, LoneCrEndsAFieldAsTheDataFilterDoes) {
    struct Case {
        std::string text;
        std::vector<std::string> bcc;
        std::string without_bcc;
    } cases[] = {
        // Not "Subject: hi\r\nbody": the CR and the empty line's LF would make one line end.
        {"Subject: hi\rBcc: secret@z.test\n\nbody\n", {"secret@z.test"}, "Subject: hi\n\nbody\n"},
        {"Subject: hi\rBcc: a@z.test\r\n\r\nbody\n", {"a@z.test"}, "Subject: hi\r\r\nbody\n"},
        {"A: 1\rBcc: a@z.test\rBcc: b@z.test\n\nbody", {"a@z.test", "b@z.test"}, "A: 1\n\nbody"},
        {"Subject: hi\rBcc: a@z.test\rTo: b@z.test\r\rBcc: body\r",
         {"a@z.test"},
         "Subject: hi\rTo: b@z.test\r\rBcc: body\r"},
        // A folded Bcc in CR lines leaves with its continuation.
        {"Bcc: a@z.test,\r b@z.test\rSubject: s\r\rx", {"a@z.test, b@z.test"}, "Subject: s\r\rx"},
        // The empty line ends the header block whatever its line end.
        {"Subject: s\r\rBcc: body@z.test\r", {}, "Subject: s\r\rBcc: body@z.test\r"},
        {"Subject: s\n\rBcc: body@z.test\r", {}, "Subject: s\n\rBcc: body@z.test\r"},
    };
    for (const Case& c : cases) {
        PreparedMessage message(c.text);
        EXPECT_EQ(message.FieldValues("Bcc"), c.bcc) << c.text;
        message.RemoveField("Bcc");
        EXPECT_EQ(message.text(), c.without_bcc) << c.text;
    }
}

// Added fields go first, in the message's own line ends; nothing else moves.
TEST(PreparedMessage, FieldsAddedAtTheTopInTheMessagesLineEnds) {
    const std::vector<std::pair<std::string, std::string>> fields = {{"Date", "d"}, {"From", "f@x.test"}};
    struct Case {
        std::string text;
        std::string line_break;
    } cases[] = {
        {"Subject: s\r\n\r\nbody\r\n", "\r\n"},
        {"Subject: s\n\nbody\r\n", "\n"},
        {"Subject: s\r\rbody\n", "\r"},
        {"Subject: s", "\r\n"},
        {"\nbody only\n", "\n"},
    };
    for (const Case& c : cases) {
        PreparedMessage message(c.text);
        EXPECT_EQ(message.LineBreak(), c.line_break) << c.text;
        message.AddFieldsAtTop(fields);
        EXPECT_EQ(message.text(), "Date: d" + c.line_break + "From: f@x.test" + c.line_break + c.text);
        EXPECT_TRUE(message.HasField("date"));
        EXPECT_TRUE(message.HasField("FROM"));
        EXPECT_FALSE(message.HasField("Message-ID"));
    }
    PreparedMessage untouched("Subject: s\n\nx");
    untouched.AddFieldsAtTop({});
    EXPECT_EQ(untouched.text(), "Subject: s\n\nx");
}

TEST(PreparedMessage, EightBitBytesInTheHeaderOrAnywhere) {
    EXPECT_FALSE(PreparedMessage("Subject: s\n\nplain\n").HasEightBitBytes());
    const PreparedMessage body_only("Subject: s\n\nCaf\xC3\xA9\n");
    EXPECT_TRUE(body_only.HasEightBitBytes());
    EXPECT_FALSE(body_only.HasEightBitHeader());
    EXPECT_TRUE(PreparedMessage("Subject: Caf\xC3\xA9\n\nx\n").HasEightBitHeader());
}

}  // namespace smtpclt::mime
