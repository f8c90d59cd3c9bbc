/*
 * Checks how the header list sets, folds, looks up and removes fields, and how it reads folded
 * values back. Each test fills a HeaderList through Add, Insert or SetHeaderValue, compares the
 * physical lines from lines() with the expected ones, and reads the value back through
 * HeaderValue, which joins continuation lines with one blank. ExpectSoundFold holds the rules
 * every fold must keep: no blank line, every line after the first a continuation, at most 998
 * bytes a line, and no encoded word split across lines. The flags fold_on_write and unfold_on_read
 * are set directly on the list before the calls they change.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "mime/HeaderList.h"
#include "platform/TextUtils.h"

namespace smtpclt::mime {

using platform::Trim;

namespace {

const std::vector<std::string>& Lines(const HeaderList& list) { return list.lines(); }

// Gives n copies of s joined together; n of zero or less gives the empty string.
std::string Repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// What a reader of the header block needs: no line that would end the block,
// every physical line after the first a continuation, no encoded word split.
void ExpectSoundFold(const std::vector<std::string>& lines) {
    ASSERT_FALSE(lines.empty());
    // kStart matches only the head of an encoded word ("=?", charset, "?", letter, "?"). kWhole
    // matches the same head, then encoded text without '?' or white space, then the closing "?=".
    // Both are static, so each is compiled once for all calls.
    static const std::regex kStart(R"(=\?[^?\s]+\?[^?\s]+\?)");
    static const std::regex kWhole(R"(=\?[^?\s]+\?[^?\s]+\?[^?\s]*\?=)");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        // find_first_not_of gives npos both for an empty line and for one of only blanks and tabs;
        // either would end the header block early.
        EXPECT_NE(l.find_first_not_of(" \t"), std::string::npos) << "blank line " << i;
        if (i > 0) {
            // The empty check comes first so that l[0] is read only on a line that has a first
            // character.
            EXPECT_TRUE(!l.empty() && (l[0] == ' ' || l[0] == '\t')) << "line " << i;
        }
        EXPECT_LE(l.size(), 998u);
        // For each place where an encoded word starts, the rest of the line from there must match
        // kWhole at position 0, so the word closes on the same line; a match found further along
        // would not count.
        for (auto it = std::sregex_iterator(l.begin(), l.end(), kStart); it != std::sregex_iterator(); ++it) {
            const std::string rest = l.substr(static_cast<std::size_t>(it->position()));
            std::smatch m;
            EXPECT_TRUE(std::regex_search(rest, m, kWhole) && m.position() == 0)
                << "encoded word cut on line " << i << ": " << l;
        }
    }
}

// With 19 "=FC" escapes the word is 15 + 57 + 2 = 74 characters, one short of the 75 an encoded
// word may have.
std::string QWord(const std::string& encoded) { return "=?ISO-8859-1?Q?" + encoded + "?="; }

}  // namespace

// The CR LF TAB already in the value is kept as a second physical line that starts with the tab.
// Reading back joins the two lines with one blank, whatever the case of the name asked for.
TEST(HeaderList, ContentTypeWithCharsetContinuationStaysTwoLines) {
    HeaderList h;
    h.SetHeaderValue("Content-Type", "text/plain;\r\n\tcharset=\"iso-8859-1\"");
    EXPECT_EQ(Lines(h), (std::vector<std::string>{"Content-Type: text/plain;", "\tcharset=\"iso-8859-1\""}));
    for (const char* name : {"Content-Type", "content-type", "CONTENT-TYPE"})
        EXPECT_EQ(h.HeaderValue(name), "text/plain; charset=\"iso-8859-1\"") << name;
}

// The break falls at the blank after "multipart/mixed;", never inside the quoted boundary. The
// break already in the value stays as its own tab line.
TEST(HeaderList, QuotedBoundaryIsNotCut) {
    HeaderList h;
    h.SetHeaderValue(
        "Content-Type",
        "multipart/mixed; boundary=\"=_NextPart_2rfkojqesadvnqw3nerasdf\";\r\n\tcharset=\"iso-8859-1\"");
    EXPECT_EQ(Lines(h), (std::vector<std::string>{
                            "Content-Type: multipart/mixed;",
                            " boundary=\"=_NextPart_2rfkojqesadvnqw3nerasdf\";",
                            "\tcharset=\"iso-8859-1\"",
                        }));
}

TEST(HeaderList, LongSubjectsFoldAtTheLastBlankBeforeTheWidth) {
    struct Case {
        std::string name, value;
        std::vector<std::string> lines;
        std::string read_back;
    };
    // Twenty words of four letters with one blank between them: 99 characters. The comment below
    // counts "Subject: " plus thirteen words and twelve blanks: 9 + 64 = 73.
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += (i ? " " : "") + std::string("word");
    const std::string long_word = Repeat("x", 100);
    std::vector<std::string> addr;
    for (char c = 'a'; c <= 'f'; ++c) addr.push_back(std::string("someone") + c + "@example.com");
    // Each address is 20 characters, so "To: " plus first_three is 4 + 63 = 67. The cut comes
    // after the third comma, and the read-back value has a blank where the fold was.
    const std::string first_three = addr[0] + "," + addr[1] + "," + addr[2] + ",";
    const std::string last_three = addr[3] + "," + addr[4] + "," + addr[5];
    const Case cases[] = {
        // twenty four-letter words: thirteen on the first line (73 characters)
        {"Subject",
         twenty,
         {"Subject: " + Repeat("word ", 12) + "word", " " + Repeat("word ", 6) + "word"},
         twenty},
        // a word longer than the width moves whole to its own line
        {"Subject", long_word, {"Subject:", " " + long_word}, long_word},
        // cut after a comma, which stays at the end of the line
        {"To",
         first_three + last_three,
         {"To: " + first_three, " " + last_three},
         first_three + " " + last_three},
        // up to 79 characters nothing changes; trailing blanks go
        {"Subject", Repeat("y", 70), {"Subject: " + Repeat("y", 70)}, Repeat("y", 70)},
        {"Subject", "a b" + Repeat("z", 67), {"Subject: a b" + Repeat("z", 67)}, "a b" + Repeat("z", 67)},
        {"Subject", "a b" + Repeat("z", 68), {"Subject: a", " b" + Repeat("z", 68)}, "a b" + Repeat("z", 68)},
        {"Subject", "hello   ", {"Subject: hello"}, "hello"},
    };
    // Each case checks both the physical lines and the value read back; a fold at a comma adds a
    // blank to read_back, and a fold at a blank does not.
    for (const Case& c : cases) {
        HeaderList h;
        h.SetHeaderValue(c.name, c.value);
        EXPECT_EQ(Lines(h), c.lines) << c.value;
        EXPECT_EQ(h.HeaderValue(c.name), c.read_back);
    }
}

TEST(HeaderList, SettingReplacesInPlaceAndEmptyRemoves) {
    HeaderList h;
    h.Add("Received: from a");
    h.Add("Subject: old");
    h.Add(" continued");
    h.Add("\tand more");
    h.Add("Cc: x@example.com");

    // Setting a field that exists rewrites its line in place, with the name spelled as given, and
    // drops its two continuation lines.
    h.SetHeaderValue("subject", "new");
    EXPECT_EQ(Lines(h), (std::vector<std::string>{"Received: from a", "subject: new", "Cc: x@example.com"}));

    // A name not yet present is added after the last line, here index 3.
    h.SetHeaderValue("X-New", "appended");
    EXPECT_EQ(h[3], "X-New: appended");

    const std::vector<std::string> before = h.lines();
    // An empty value for a name that is absent changes nothing.
    h.SetHeaderValue("X-Absent", "");
    EXPECT_EQ(h.lines(), before);

    // The inserted continuation follows "subject: new", so removing Subject with an empty value
    // must remove that line too.
    h.Insert(2, " continuation");
    h.SetHeaderValue("Subject", "");
    EXPECT_EQ(Lines(h),
              (std::vector<std::string>{"Received: from a", "Cc: x@example.com", "X-New: appended"}));
}

// An empty line ends the field: " body text" after it is neither read as part of Subject nor
// removed when Subject is replaced.
TEST(HeaderList, ContinuationsEndAtAnEmptyLine) {
    HeaderList h;
    h.Add("Subject: one");
    h.Add(" two");
    h.Add("");
    h.Add(" body text");
    EXPECT_EQ(h.HeaderValue("Subject"), "one two");
    h.SetHeaderValue("Subject", "x");
    EXPECT_EQ(Lines(h), (std::vector<std::string>{"Subject: x", "", " body text"}));
}

// The first matching line wins, and the name is matched without regard to case. A line without a
// colon has no name, so its text cannot be looked up. IndexOfHeader gives kNone for no match, and
// indexes below zero or past the three lines give empty strings.
TEST(HeaderList, Lookup) {
    HeaderList h;
    h.Add("Subject: first");
    h.Add("no colon here");
    h.Add("SUBJECT: second");
    EXPECT_EQ(h.IndexOfHeader("SUBJECT"), 0u);
    EXPECT_EQ(h.HeaderValue("subject"), "first");
    EXPECT_EQ(h.HeaderNameAt(1), "");
    EXPECT_EQ(h.IndexOfHeader("no colon here"), HeaderList::kNone);
    EXPECT_EQ(h.IndexOfHeader("Cc"), HeaderList::kNone);
    EXPECT_EQ(h.HeaderValue("Cc"), "");
    EXPECT_EQ(h.HeaderValueAt(-1), "");
    EXPECT_EQ(h.HeaderValueAt(3), "");
    EXPECT_EQ(h.HeaderNameAt(7), "");
}

// With fold_on_write off, the 153-character value is written on one line, and the old " tail"
// continuation stays after it.
TEST(HeaderList, WithoutFoldingTheLineIsWrittenAsItIs) {
    HeaderList h;
    h.fold_on_write = false;
    h.Add("Subject: old");
    h.Add(" tail");
    const std::string long_value = Repeat("word ", 30) + "end";
    h.SetHeaderValue("Subject", long_value);
    EXPECT_EQ(Lines(h), (std::vector<std::string>{"Subject: " + long_value, " tail"}));
    // With unfold_on_read off, HeaderValue returns only the field line, so " tail" is not
    // appended.
    h.unfold_on_read = false;
    EXPECT_EQ(h.HeaderValue("Subject"), long_value);
}

// A run of encoded words longer than one word comes joined by CR LF TAB; that
// is a break already made and must not be cut again, which used to leave an
// empty physical line and so end the header block early.
TEST(HeaderList, EncodedWordsJoinedByCrLfTabFoldWithoutEmptyLine) {
    // forty bytes 0xFC: 19, 19 and 2 escapes
    const std::string w1 = QWord(Repeat("=FC", 19)), w3 = QWord(Repeat("=FC", 2));
    HeaderList h;
    h.Add("From: a@example.com");
    // "Subject: " plus one 74-character word would pass the width, so "Subject:" stands alone and
    // the first word opens a continuation line with a blank. The breaks given in the value keep
    // their tabs.
    h.SetHeaderValue("Subject", w1 + "\r\n\t" + w1 + "\r\n\t" + w3);
    h.Add("To: b@example.com");
    const std::vector<std::string> subject{"Subject:", " " + w1, "\t" + w1, "\t" + w3};
    std::vector<std::string> all{"From: a@example.com"};
    all.insert(all.end(), subject.begin(), subject.end());
    all.push_back("To: b@example.com");
    EXPECT_EQ(Lines(h), all);
    // Only the Subject lines are checked, because the block starts with the From field and its
    // first line is not a continuation.
    ExpectSoundFold(subject);
    // Reading back turns each CR LF TAB break into a single blank.
    EXPECT_EQ(h.HeaderValue("Subject"), w1 + " " + w1 + " " + w3);

    // sixty bytes 0xFC in B: 64 base64 characters, then 16
    const std::string b1 = "=?Big5?B?" + Repeat("/Pz8", 16) + "?=",
                      b2 = "=?Big5?B?" + Repeat("/Pz8", 4) + "?=";
    // "=?Big5?B?" is 9 characters, so b1 is 9 + 64 + 2 = 75 and cannot share a line with "Subject:
    // Re: ".
    HeaderList g;
    g.SetHeaderValue("Subject", "Re: " + b1 + "\r\n\t" + b2);
    EXPECT_EQ(Lines(g), (std::vector<std::string>{"Subject: Re:", " " + b1, "\t" + b2}));
}

TEST(HeaderList, FoldedEncodedRunsStaySoundWhereverTheyStart) {
    // plain text of every length in front of a long run of encoded words
    const std::string w = QWord(Repeat("=FC", 19));
    // Leads from 0 to 89 characters move the start of the run from the field line past the width.
    // Both tab and blank separators are tried, so the fold lands at every offset within the run.
    for (int lead = 0; lead < 90; ++lead) {
        for (const char* sep : {"\r\n\t", "\r\n "}) {
            HeaderList h;
            // A lead of zero gives no plain text and no blank in front of the run.
            std::string value = lead ? Repeat("a", lead) + " " : "";
            value += w + sep + w + sep + w + sep + QWord("x=FC");
            h.SetHeaderValue("Subject", value);
            SCOPED_TRACE("lead " + std::to_string(lead));
            ExpectSoundFold(Lines(h));
        }
    }
}

// These words hold commas as Q writes them, so the folder must treat a comma as a break point only
// outside an encoded word; the expected lines break only at blanks.
TEST(HeaderList, CommaInsideEncodedWordIsNotABreak) {
    // "Grüße, aus Köln," and so on: Q writes the comma as itself
    std::string value = "Viele " + QWord("Gr=FC=DFe,") + " aus " + QWord("K=F6ln,_D=FCsseldorf,_M=FCnchen") +
                        " und " + QWord("Gr=FC=DFe,") + " aus " + QWord("Stra=DFburg,_Z=FCrich");
    HeaderList h;
    h.SetHeaderValue("Subject", value);
    ExpectSoundFold(Lines(h));
    EXPECT_EQ(Lines(h), (std::vector<std::string>{
                            "Subject: Viele " + QWord("Gr=FC=DFe,") + " aus",
                            " " + QWord("K=F6ln,_D=FCsseldorf,_M=FCnchen") + " und",
                            " " + QWord("Gr=FC=DFe,") + " aus " + QWord("Stra=DFburg,_Z=FCrich"),
                        }));
}

TEST(HeaderList, NoPhysicalLineIsBlank) {
    struct Case {
        std::string value;
        std::vector<std::string> lines;
    };
    // A break at the end of the value adds no line. The empty continuation between the two breaks
    // in the last case is dropped, leaving one tab line.
    const Case cases[] = {
        // a value that ends in a line break
        {"text\r\n", {"X: text"}},
        {"text\r\n\t", {"X: text"}},
        {"a\r\n\t\r\n\tb", {"X: a", "\tb"}},
    };
    for (const Case& c : cases) {
        HeaderList h;
        h.SetHeaderValue("X", c.value);
        EXPECT_EQ(Lines(h), c.lines) << c.value;
    }
}

TEST(HeaderList, BreakCharacterRightBeforeAnExistingBreakLeavesNoBlankLine) {
    // The width is passed right at a comma or blank that ends the text before CR LF TAB.
    for (const std::string end : {",", ", ", " ", "\t", ",\t "}) {
        for (std::size_t width = 70; width <= 85; ++width) {
            // "X: " plus 50 letters and a blank is 54 characters. The 'a's fill up to width minus
            // the ending, so the text before CR LF TAB ends exactly at column width. For example,
            // width 70 with "," gives 15 'a's.
            std::string head = "X: " + Repeat("f", 50) + " ";
            head += std::string(width - head.size() - end.size(), 'a') + end;
            HeaderList h;
            h.SetHeaderValue("X", head.substr(3) + "\r\n\tnext");
            SCOPED_TRACE(std::to_string(width) + " [" + end + "]");
            ExpectSoundFold(Lines(h));
            // Trim removes the blanks and tabs of the ending, and the given break reads back as
            // one blank.
            EXPECT_EQ(h.HeaderValue("X"), Trim(head.substr(3)) + " next");
        }
    }
}

}  // namespace smtpclt::mime
