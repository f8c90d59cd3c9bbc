#include <gtest/gtest.h>

#include <string>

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

// Only CR, LF and NUL end a line early; other control characters are for the
// callers' own rules. A NUL at the very end counts too (a check that stopped
// at the first NUL as C strings do would let it through).
TEST(TextUtils, HasLineBreakOrNulFindsOnlyCrLfAndNulWherever) {
    const struct {
        std::string text;
        bool expected;
    } rows[] = {
        {"", false},
        {"bob@example.com", false},
        {"tab\tDEL\x7F\x01 high\xC3\xA9", false},
        {"RCPT TO:<a@example.com>\r\nDATA", true},
        {"lone\rCR", true},
        {"lone\nLF", true},
        {std::string("\0leading", 8), true},
        {std::string("trailing\0", 9), true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(HasLineBreakOrNul(row.text), row.expected) << PrintableText(row.text);
    }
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

TEST(TextLines, SplitAtEveryLineEnd) {
    const std::vector<std::string> lines = SplitLines("a\r\nb\nc\rd");
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d"}));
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

// Server text on a terminal: no control character may pass raw, whether a
// lone byte or a UTF-8 character; printable UTF-8 and other text stay.
TEST(TextUtils, PrintableTextShowsEveryControlCharacter) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"220 mail.example.com ESMTP", "220 mail.example.com ESMTP"},
        {"", ""},
        {"a\x1b[2Jb", "a\\x1B[2Jb"},                         // ESC: clear the screen
        {"ok\rfake line", "ok\\x0Dfake line"},               // CR: overwrite the line
        {std::string("nul\0bel\a", 8), "nul\\x00bel\\x07"},  // C0 anywhere
        {"tab\tdel\x7f", "tab\\x09del\\x7F"},
        {"\x9b"
         "31m csi",
         "\\x9B31m csi"},  // C1 as a lone byte (8-bit CSI)
        {"\xc2\x9b"
         "31m",
         "\\u009B31m"},                                                        // C1 as UTF-8 (U+009B)
        {"\xc2\x85next", "\\u0085next"},                                       // U+0085 NEL
        {"\xc2\xa0nbsp \xc3\xa9t\xc3\xa9", "\xc2\xa0nbsp \xc3\xa9t\xc3\xa9"},  // U+00A0 and up stay
        {"\xe2\x82\xac \xf0\x9f\x93\xa7", "\xe2\x82\xac \xf0\x9f\x93\xa7"},    // 3 and 4 byte forms
        {"Latin-1 \xe9t\xe9", "Latin-1 \xe9t\xe9"},  // invalid UTF-8 above 0x9F stays
        {"\xc2", "\xc2"},                            // a cut sequence at the end
        {"\xc2\x1b", "\xc2\\x1B"},                   // a lead byte before a control
        {"\xe0\x80\x9b", "\xe0\\x80\\x9B"},          // overlong: no sequence, C1 bytes
        {"\xed\xa0\x80", "\xed\xa0\\x80"},           // a surrogate is no sequence
    };
    for (const auto& c : cases) EXPECT_EQ(PrintableText(c.in), c.out) << c.in;
}

}  // namespace smtpclt::platform
