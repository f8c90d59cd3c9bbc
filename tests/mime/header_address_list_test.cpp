// The address lists of a prepared message's header: what the envelope is
// built from, so every form RFC 5322 allows is read and the rest refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/HeaderAddressList.h"

namespace smtpclt::mime {

namespace {

// "name|address" of each mailbox.
std::vector<std::string> Read(const std::string& text) {
    std::vector<std::string> out;
    for (const EmailAddress& a : ParseHeaderAddressList(text)) out.push_back(a.name + "|" + a.address);
    return out;
}

}  // namespace

TEST(HeaderAddressList, ReadsEveryFormOfTheGrammar) {
    struct Case {
        std::string text;
        std::vector<std::string> mailboxes;
    } cases[] = {
        {"a@x.test", {"|a@x.test"}},
        {"a@x.test, other@x.test", {"|a@x.test", "|other@x.test"}},
        {"Bob Smith <b@y.test>", {"Bob Smith|b@y.test"}},
        {"\"Smith, Bob\" <b@y.test>, c@y.test", {"Smith, Bob|b@y.test", "|c@y.test"}},
        {"\"b@y.test\" <c@y.test>", {"b@y.test|c@y.test"}},
        // Comments anywhere, nested, with quoted pairs.
        {"b@y.test (Bob (the \\) builder)), (x) c@y.test (y)", {"|b@y.test", "|c@y.test"}},
        {"Bob (home) <b (local) @ y . test>", {"Bob|b@y.test"}},
        // A source route is dropped (RFC 5321 section 4.1.1.3).
        {"<@relay.test:b@y.test>", {"|b@y.test"}},
        {"Bob <@r1.test,@r2.test:b@y.test>", {"Bob|b@y.test"}},
        // Groups: the members count, the name does not; an empty group gives none.
        {"Team: a@x.test, B <b@x.test>;, c@x.test", {"|a@x.test", "B|b@x.test", "|c@x.test"}},
        {"undisclosed-recipients:;", {}},
        // Empty entries (RFC 5322 section 4.4) and folding white space.
        {" , a@x.test ,,\r\n\tb@x.test,", {"|a@x.test", "|b@x.test"}},
        {"", {}},
        // Quoted local parts stay quoted; a dot-atom does not need it.
        {"\"a b\"@x.test", {"|\"a b\"@x.test"}},
        {"\"ab\"@x.test", {"|\"ab\"@x.test"}},
        {"a.b@[192.0.2.1]", {"|a.b@[192.0.2.1]"}},
        // A bare local name (cron, mailx) is left for the caller to qualify.
        {"root", {"|root"}},
        {"J. Doe <j@x.test>", {"J. Doe|j@x.test"}},
        {"J\xC3\xB6rg <j\xC3\xB6rg@b\xC3\xBC\x63her.test>",
         {"J\xC3\xB6rg|j\xC3\xB6rg@b\xC3\xBC\x63her.test"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Read(c.text), c.mailboxes) << c.text;
}

TEST(HeaderAddressList, RefusesWhatItCannotRead) {
    const char* const cases[] = {
        "b@y.test <c@y.test>",  // an address, then a second in brackets
        "a@x.test other@x.test",
        "Bob Smith",
        "<b@y.test",
        "b@y.test>",
        "<>",
        "\"open",
        "a@x.test (open",
        "a@",
        "a..b@x.test",
        "a@x..test",
        "Team: a@x.test",
        "a@x.test; b@x.test",
        "a\x01@x.test",
        "<@relay.test b@y.test>",
    };
    for (const char* text : cases) {
        try {
            ParseHeaderAddressList(text);
            ADD_FAILURE() << "read: " << text;
        } catch (const AddressError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("Cannot read the address list '", 0), 0u) << message;
            EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
        }
    }
}

}  // namespace smtpclt::mime
