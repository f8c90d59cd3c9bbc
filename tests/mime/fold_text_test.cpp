#include <gtest/gtest.h>

#include <random>
#include <string>

#include "mime/FoldText.h"
#include "platform/TextUtils.h"

namespace smtpclt::mime {

using platform::SameText;

namespace {

const std::string kBreak = "\r\n ";
const std::string kBreakChars = "\t ,";

std::string Fold(const std::string& s, int width = 78) { return FoldText(s, kBreak, kBreakChars, width); }

std::string Repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// The wrapping as it has always worked, position by position. Lines without
// line breaks or encoded words must keep folding exactly like this.
std::string ClassicFold(const std::string& text, const std::string& brk, const std::string& chars,
                        int width) {
    const std::size_t l = text.size(), bl = brk.size();
    auto at = [&](std::size_t p) { return text[p - 1]; };
    auto is_break = [&](char c) { return chars.find(c) != std::string::npos; };
    long long col = 1;
    std::size_t pos = 1, s = 1, b = 0;
    bool quoted = false, existing = false;
    std::string result;
    while (pos <= l) {
        const char c = at(pos);
        if (c == brk[0]) {
            if (!quoted) {
                existing = pos + bl - 1 <= l && SameText(text.substr(pos - 1, bl), brk);
                if (existing) b = pos += bl - 1;
            }
        } else if (is_break(c)) {
            if (!quoted) b = pos;
        } else if (c == '"') {
            quoted = !quoted;
        }
        ++pos;
        ++col;
        if (!quoted && (existing || (col > width && b > s))) {
            col = static_cast<long long>(pos - b);
            result.append(text, s - 1, b - s + 1);
            if (c != '"')
                while (pos <= l && (is_break(at(pos)) || at(pos) == '\r' || at(pos) == '\n')) ++pos;
            if (!existing && pos < l) result += brk;
            s = ++b;
            existing = false;
        }
    }
    if (s <= l) result.append(text, s - 1);
    return result;
}

}  // namespace

TEST(FoldText, KeepsClassicOutputForLinesWithoutBreaksOrEncodedWords) {
    std::mt19937 rng(20240305);
    const char* const pieces[] = {"word",
                                  "a",
                                  "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
                                  " ",
                                  " ",
                                  ",",
                                  "\t",
                                  "\"",
                                  "=",
                                  "?",
                                  "user@example.com",
                                  ", ",
                                  "  "};
    std::uniform_int_distribution<int> pick(0, std::size(pieces) - 1), count(0, 60);
    for (int round = 0; round < 4000; ++round) {
        std::string s = "Subject: ";
        for (int n = count(rng); n > 0; --n) s += pieces[pick(rng)];
        for (int width : {78, 20}) {
            ASSERT_EQ(Fold(s, width), ClassicFold(s, kBreak, kBreakChars, width))
                << "width " << width << ": " << s;
        }
    }
}

TEST(FoldText, ShortLinesAndExistingBreaksAreLeftAlone) {
    const std::string cases[] = {
        "",
        "Subject: " + Repeat("ab ", 22) + "abcd",  // 79 characters
        "X-Token:" + Repeat("x", 200),             // nowhere to cut
        "X: first part\r\n second part",           // the break string itself
        "X: first part\r\n\tsecond part",
    };
    for (const std::string& s : cases) EXPECT_EQ(Fold(s), s) << s;
}

TEST(FoldText, LineAfterAnExistingBreakCountsFromItsStart) {
    // The line after CR LF TAB is 75 columns wide: it fits.
    const std::string s = "X: a\r\n\t" + Repeat("word ", 14) + "word";
    EXPECT_EQ(Fold(s), s);
    // Past the width it is cut as a line of its own.
    EXPECT_EQ(Fold("X: a\r\n\t" + Repeat("word ", 16) + "word"),
              "X: a\r\n\t" + Repeat("word ", 15) + "\r\n word word");
}

TEST(FoldText, NoBreakRightBeforeALineBreakOfTheText) {
    // The width is passed at the comma just before CR LF TAB; that line break
    // already ends the line.
    const std::string s = "X: " + Repeat("f", 50) + " " + Repeat("a", 23) + ",\r\n\tnext";
    EXPECT_EQ(Fold(s), s);
    const std::string t = "X: " + Repeat("f", 50) + " " + Repeat("a", 22) + ", \r\n\tnext";
    EXPECT_EQ(Fold(t), t);
}

TEST(FoldText, QuotedTextMovesWholeToItsOwnLine) {
    const std::string quoted = "\"" + Repeat("quoted text ", 10) + "\"";
    EXPECT_EQ(Fold("X: " + quoted + " tail"), "X: \r\n " + quoted + " \r\n tail");
}

TEST(FoldText, QuoteInsideEncodedWordDoesNotStopFolding) {
    // Q leaves a double quote as it is: =?...?Q?Gr=FC=DFe"?= must not open a quoted string.
    const std::string word = "=?ISO-8859-1?Q?Gr=FC=DFe\"?=";
    const std::string s = "Subject: " + word + " " + Repeat("more ", 20) + "end";
    EXPECT_EQ(Fold(s), "Subject: " + word + " " + Repeat("more ", 8) + "\r\n " + Repeat("more ", 12) + "end");
}

TEST(FoldText, SomethingThatOnlyLooksLikeAnEncodedWordIsOrdinaryText) {
    // no closing "?=": the comma is a break as anywhere else
    const std::string s = "Subject: " + Repeat("x", 60) + " =?a?q?b,c" + Repeat("y", 20);
    EXPECT_EQ(Fold(s), "Subject: " + Repeat("x", 60) + " =?a?q?b,\r\n c" + Repeat("y", 20));
}

TEST(FoldText, ABreakInsideQuotesAfterAnExistingBreakLeavesNoEmptyLine) {
    // A quoted string too long for any line, which already holds CR LF and a
    // blank just where the line reaches its limit: that is the break, the
    // column counts again from there, and the break the length forces later
    // comes at a blank of the quoted text.
    const std::string quoted = "\"" + Repeat("a", 993) + "\r\n " + Repeat("word ", 250) + "end\"";
    const std::string folded = Fold("X: " + quoted);
    std::size_t start = 0;
    for (std::size_t end; (end = folded.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = folded.substr(start, end - start);
        EXPECT_FALSE(platform::Trim(line).empty()) << "empty line at " << start;
        EXPECT_LE(line.size(), 998u);
    }
    // The breaks are CR LF before blanks of the text: without the line ends
    // the text is unchanged.
    const auto without_line_ends = [](std::string text) {
        for (std::size_t p; (p = text.find("\r\n")) != std::string::npos;) text.erase(p, 2);
        return text;
    };
    EXPECT_EQ(without_line_ends(folded), without_line_ends("X: " + quoted));
}

}  // namespace smtpclt::mime
