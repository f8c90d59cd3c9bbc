#include <gtest/gtest.h>

#include "platform/Error.h"
#include "platform/IntConvert.h"
#include "platform/TextLines.h"
#include "platform/TextUtils.h"

namespace smtpclt::platform {

TEST(TextUtils, TrimRemovesControlAndBlankAtEitherEnd) {
    EXPECT_EQ(Trim(std::string("\t \x01 a b \r\n\0", 10)), "a b");
    EXPECT_EQ(TrimLeft("  a  "), "a  ");
    EXPECT_EQ(TrimRight("  a  "), "  a");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(Trim("\xE9x\xE9"), "\xE9x\xE9");  // bytes above 127 stay
}

TEST(TextUtils, TakeUntil) {
    std::string in = "host:port:rest";
    EXPECT_EQ(TakeUntil(in, ":"), "host");
    EXPECT_EQ(in, "port:rest");
    std::string none = "abc";
    EXPECT_EQ(TakeUntil(none, ":"), "abc");
    EXPECT_EQ(none, "");
    std::string keep = "a:b";
    EXPECT_EQ(TakeUntil(keep, ":", false), "a");
    EXPECT_EQ(keep, "a:b");
    std::string ci = "aXYb";
    EXPECT_EQ(TakeUntil(ci, "xy", true, false), "a");
    EXPECT_EQ(ci, "b");
}

TEST(TextLines, CommaTextQuotesOnlyWhatNeedsIt) {
    struct Case {
        std::vector<std::string> list;
        std::string text;
    };
    const Case cases[] = {
        {{}, ""},
        {{""}, "\"\""},
        {{"a", "b"}, "a,b"},
        {{"a b", "c"}, "\"a b\",c"},
        {{"x,y"}, "\"x,y\""},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
        {{"tab\there"}, "\"tab\there\""},
        {{"", ""}, ","},  // only a lone empty entry is quoted
    };
    for (const auto& c : cases) EXPECT_EQ(CommaText(c.list), c.text) << c.text;
}

TEST(TextLines, SplitAtEveryLineEndJoinWithCrLf) {
    const std::vector<std::string> lines = SplitLines("a\r\nb\nc\rd");
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(JoinLines(lines), "a\r\nb\r\nc\r\nd\r\n");
    EXPECT_EQ(SplitLines("x\r\n\r\n"), (std::vector<std::string>{"x", ""}));
    EXPECT_TRUE(SplitLines("").empty());
}

TEST(IntConvert, AcceptsDecimalSignsBlanksAndHex) {
    struct Case {
        const char* in;
        std::int32_t out;
    };
    const Case cases[] = {
        {"25", 25},
        {"  25", 25},
        {"+7", 7},
        {"-7", -7},
        {"$1F", 31},
        {"0x1F", 31},
        {"0X1f", 31},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"007", 7},
    };
    for (const auto& c : cases) EXPECT_EQ(StrToInt(c.in), c.out) << c.in;
}

TEST(IntConvert, RejectsWithTheTextInTheMessage) {
    for (const char* bad : {"", "2.5", "99999999999", "2147483648", "25 ", "abc", "-", "$", "0x", "1e3"}) {
        try {
            StrToInt(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const ConversionError& e) {
            EXPECT_EQ(e.Message(), std::string("'") + bad + "' is not a valid integer value");
        }
    }
}

}  // namespace smtpclt::platform
