// New Message-IDs and the check of a given one.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "mime/MessageId.h"

namespace smtpclt::mime {

// Ten thousand ids for one domain must each pass IsMessageId, and none may repeat: insert's
// .second is false for a string already in the set.
TEST(MessageIdTest, NewIdsAreWellFormedAndUnique) {
    const RandomMessageIdSource source;
    std::set<std::string> seen;
    for (int i = 0; i < 10000; ++i) {
        const std::string id = MakeMessageId(source, "example.com");
        ASSERT_TRUE(IsMessageId(id)) << id;
        ASSERT_TRUE(seen.insert(id).second) << "repeated: " << id;
    }
    // The time and at least 128 random bits.
    const std::string left = MakeMessageId(source, "x.test");
    // In a left side shaped "T.R", find('@') - find('.') - 1 is the length of R. The test requires
    // at least 26 characters after the first dot.
    EXPECT_GE(left.find('@') - left.find('.') - 1, 26u) << left;
}

// A fixed source gives exactly the left side it was given, so a whole message can be compared byte
// for byte. The domain is written as passed, here an ASCII punycode name.
TEST(MessageIdTest, FixedSourceForWholeMessageComparisons) {
    EXPECT_EQ(MakeMessageId(FixedMessageIdSource("abc.def"), "xn--bcher-kva.example"),
              "<abc.def@xn--bcher-kva.example>");
}

TEST(MessageIdTest, CheckTable) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"<a@b>", true},
        {"<1234.abcd@mail.example.com>", true},
        {"<a.b+c=d@[127.0.0.1]>", true},
        {"a@b", false},
        {"<a@b", false},
        {"<>", false},
        {"<@b>", false},
        {"<a@>", false},
        {"<a@b@c>", false},
        {"<a b@c>", false},
        {"<a@b>\r\nBcc: x@y", false},
        {"<a\r@b>", false},
        {"<a@b\t>", false},
        {"<a<b@c>", false},
        {"<a\"b@c>", false},
        {"<\xc3\xa9@b>", false},
    };
    // Each case goes through IsMessageId. Each rejected one must also make CheckMessageId throw
    // MessageIdError, and that error's text may hold no CR or LF, even for inputs like the Bcc
    // case that contain them.
    for (const Case& c : cases) {
        EXPECT_EQ(IsMessageId(c.text), c.ok) << c.text;
        if (!c.ok) {
            try {
                CheckMessageId(c.text);
                ADD_FAILURE() << c.text;
            } catch (const MessageIdError& e) {
                EXPECT_EQ(std::string(e.what()).find_first_of("\r\n"), std::string::npos);
            }
        }
    }
}

}  // namespace smtpclt::mime
