// A prepared message taken from a text by the rules of --raw, as each
// message of a batch is: the label starts every refusal, and the request a
// call is given is all it reads and changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Sender.h"
#include "cli/PreparedInput.h"
#include "cli/UsageError.h"
#include "mime/HeaderNames.h"

namespace smtpclt::cli {

namespace {

struct RefusalCase {
    const char* what;
    std::string text;
    std::string from;  // -f
    std::string to;    // -t
    std::string error;
};

TEST(PrepareMessage, RefusalsStartWithTheLabel) {
    const std::vector<RefusalCase> cases = {
        {"empty", "", "a@x.test", "b@y.test", "box:3: the message is empty"},
        {"no sender", "To: b@y.test\n\nhi\n", "", "",
         "box:3: no sender; give -f (or --envelope-from-headers)"},
        {"no recipient", "From: a@x.test\n\nhi\n", "", "",
         "box:3: no recipient; give -t or addresses after the options"},
        {"two authors", "From: a@x.test, c@x.test\nTo: b@y.test\n\nhi\n", "", "",
         "box:3: the From field names several addresses and there is no Sender; give -f"},
        {"two senders", "Sender: a@x.test, c@x.test\nTo: b@y.test\n\nhi\n", "", "",
         "box:3: the Sender field names more than one address"},
    };
    const app::Sender sender;
    PreparedRules rules;
    rules.envelope_from_headers = true;
    rules.label = "box:3";
    for (const RefusalCase& c : cases) {
        app::SendRequest fields;
        fields.from = c.from;
        fields.to = c.to;
        try {
            PrepareMessage(c.text, fields, rules, sender);
            ADD_FAILURE() << c.what << ": no refusal";
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.what;
        }
    }
}

// A batch gives each message a fresh copy of the request: one message's
// header must not become the next one's sender or recipients.
TEST(PrepareMessage, EachCallTakesOnlyWhatItIsGiven) {
    const app::Sender sender;
    PreparedRules rules;
    rules.envelope_from_headers = true;
    rules.local_domain = "here.test";
    app::SendRequest given;
    given.cc = "copy@z.test";
    const std::vector<std::string> texts = {
        "Sender: s1@x.test\nFrom: a1@x.test, a2@x.test\nTo: root\nBcc: hidden@y.test\n\none\n",
        "From: b@x.test\nCc: c@y.test\n\ntwo\n",
    };
    app::SendRequest first = given;
    const Prepared one = PrepareMessage(texts[0], first, rules, sender);
    app::SendRequest second = given;
    const Prepared two = PrepareMessage(texts[1], second, rules, sender);

    EXPECT_EQ(first.from, "s1@x.test");
    EXPECT_EQ(one.header_recipients, (std::vector<std::string>{"root@here.test", "hidden@y.test"}));
    EXPECT_FALSE(one.message.HasField(mime::header_names::kBcc));
    EXPECT_EQ(second.from, "b@x.test");
    EXPECT_EQ(two.header_recipients, (std::vector<std::string>{"c@y.test"}));
    EXPECT_EQ(given.from, "");
    // Completed (Date, Message-ID) unless asked to leave it as it is.
    EXPECT_TRUE(two.message.HasField(mime::header_names::kDate));
    rules.raw_as_is = true;
    app::SendRequest third = given;
    EXPECT_EQ(PrepareMessage(texts[1], third, rules, sender).message.text(), texts[1]);
}

TEST(PrepareMessage, GivenSenderWinsAndHeaderIsLeftAlone) {
    const app::Sender sender;
    const PreparedRules rules;  // --raw's defaults: the envelope from the options only
    app::SendRequest fields;
    fields.from = "me@x.test";
    fields.to = "you@y.test";
    const std::string text = "From: other@x.test\nTo: someone@y.test\nBcc: kept@y.test\n\nhi\n";
    const Prepared prepared = PrepareMessage(text, fields, rules, sender);
    EXPECT_EQ(fields.from, "me@x.test");
    EXPECT_TRUE(prepared.header_recipients.empty());
    EXPECT_EQ(prepared.message.FieldValues(mime::header_names::kBcc),
              std::vector<std::string>{"kept@y.test"});
    EXPECT_EQ(prepared.message.FieldValues(mime::header_names::kFrom),
              std::vector<std::string>{"other@x.test"});
}

}  // namespace

}  // namespace smtpclt::cli
