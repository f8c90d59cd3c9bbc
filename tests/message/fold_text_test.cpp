#include <gtest/gtest.h>

#include <random>
#include <string>

#include "message/FoldText.h"
#include "platform/TextUtils.h"

namespace {

const std::string Break = "\r\n ";
const std::string BreakChars = "\t ,";

std::string Fold(const std::string& s, int width = 78) { return FoldText(s, Break, BreakChars, width); }

std::string Repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// The wrapping as it has always worked, position by position. Lines without
// line breaks or encoded words must keep folding exactly like this.
std::string ClassicFold(const std::string& text, const std::string& brk, const std::string& chars, int width) {
    const std::size_t L = text.size(), BL = brk.size();
    auto at = [&](std::size_t p) { return text[p - 1]; };
    auto isBreak = [&](char c) { return chars.find(c) != std::string::npos; };
    long long col = 1;
    std::size_t pos = 1, s = 1, b = 0;
    bool quoted = false, existing = false;
    std::string result;
    while (pos <= L) {
        const char c = at(pos);
        if (c == brk[0]) {
            if (!quoted) {
                existing = pos + BL - 1 <= L && text::SameText(text.substr(pos - 1, BL), brk);
                if (existing) b = pos += BL - 1;
            }
        } else if (isBreak(c)) {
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
                while (pos <= L && (isBreak(at(pos)) || at(pos) == '\r' || at(pos) == '\n')) ++pos;
            if (!existing && pos < L) result += brk;
            s = ++b;
            existing = false;
        }
    }
    if (s <= L) result.append(text, s - 1);
    return result;
}

}  // namespace

TEST(FoldText, KeepsClassicOutputForLinesWithoutBreaksOrEncodedWords) {
    std::mt19937 rng(20240305);
    const char* const pieces[] = {"word", "a", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", " ", " ", ",", "\t",
                                  "\"", "=", "?", "user@example.com", ", ", "  "};
    std::uniform_int_distribution<int> pick(0, std::size(pieces) - 1), count(0, 60);
    for (int round = 0; round < 4000; ++round) {
        std::string s = "Subject: ";
        for (int n = count(rng); n > 0; --n) s += pieces[pick(rng)];
        for (int width : {78, 20}) {
            ASSERT_EQ(Fold(s, width), ClassicFold(s, Break, BreakChars, width)) << "width " << width << ": " << s;
        }
    }
}

TEST(FoldText, ShortLinesAndExistingBreaksAreLeftAlone) {
    const std::string cases[] = {
        "",
        "Subject: " + Repeat("ab ", 22) + "abcd",            // 79 characters
        "X-Token:" + Repeat("x", 200),                       // nowhere to cut
        "X: first part\r\n second part",                     // the break string itself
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
