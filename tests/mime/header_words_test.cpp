/*
 * Tests the header word encoder and its helpers. EncodeHeaderText turns text into plain words and
 * RFC 2047 encoded words with letter Q or B; FormatAddressHeader and FormatAddressListHeader write
 * mailboxes; Charset::ForLocale picks charset, encoding letter and transfer for a locale;
 * ConvertToIso2022Jp and Utf8ToIso2022Jp convert Shift_JIS and UTF-8 to ISO-2022-JP. Results are
 * checked either literally or by decoding them again: EncodedWords cuts the encoded words out of a
 * value, DecodeWord turns one word back into bytes, and Decode reads a whole value as a mail
 * reader does. The rules checked again and again are no encoded word over 75 characters, no CR, LF
 * or NUL in the output, and no character split between two words.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Json.h"
#include "mime/Charset.h"
#include "mime/HeaderWords.h"

namespace smtpclt::mime {

using platform::Locale;
using test::DecodeBase64;

namespace {

// Charset label for most calls; it is also the name the encoder writes into each encoded word.
const std::string kLatin1 = "ISO-8859-1";

// Encodes as Latin-1 with Q and 8-bit transfer. specials lists extra characters that make a word
// be encoded even when it is ASCII.
std::string Q(const std::string& text, const std::string& specials = "") {
    return EncodeHeaderText(text, specials, 'Q', HeaderTransfer::kBit8, kLatin1);
}

std::string Repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

bool HasLineBreakOrNul(const std::string& s) {
    // The string is built with an explicit length of 3 so that the NUL is part of the search set;
    // built from the literal alone, it would end at the NUL.
    return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// The encoded words ("=?...?=") of a header value.
// The bytes an encoded word stands for.
std::string DecodeWord(const std::string& word) {
    // The text starts after the third '?'. find('?', 2) skips "=?" and finds the one that ends the
    // charset, and the next '?' ends the letter. For "=?Big5?B?SvZy?=", the '?'s are at 6 and 8,
    // the text starts at 9, and the letter is at 7.
    const std::size_t text_start = word.find('?', word.find('?', 2) + 1) + 1;
    const char letter = word[text_start - 2];
    // The length leaves out the closing "?=".
    const std::string text = word.substr(text_start, word.size() - text_start - 2);
    std::string out;
    // In Q, "=XX" is one byte given in hex and '_' is a blank; anything else stands for itself.
    if (letter == 'Q') {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '=') {
                out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += text[i] == '_' ? ' ' : text[i];
            }
        }
    } else {
        // In base64, each character adds 6 bits to value, and a byte is taken once 8 or more bits
        // are held. Only the top 8 unread bits are masked out, so bits shifted out of value do not
        // matter. The '=' padding ends the data.
        const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        unsigned bits = 0, value = 0;
        for (char c : text) {
            if (c == '=') break;
            value = (value << 6) | static_cast<unsigned>(alphabet.find(c));
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out += static_cast<char>((value >> bits) & 0xFF);
            }
        }
    }
    return out;
}

std::vector<std::string> EncodedWords(const std::string& value) {
    std::vector<std::string> words;
    std::size_t p = 0;
    // A word needs "=?", two more '?' and then "?="; the loop stops at the first word that does
    // not close.
    while ((p = value.find("=?", p)) != std::string::npos) {
        // Skip charset and letter, then find the end of the encoded text.
        std::size_t q1 = value.find('?', p + 2);
        std::size_t q2 = value.find('?', q1 + 1);
        std::size_t e = value.find("?=", q2 + 1);
        // Each '?' search starts after the one before it, so a cut-off word ends the list instead
        // of giving a partial word.
        if (q1 == std::string::npos || q2 == std::string::npos || e == std::string::npos) break;
        words.push_back(value.substr(p, e + 2 - p));
        p = e + 2;
    }
    return words;
}

// Takes only '0'-'9' and 'A'-'F'; the encoder writes uppercase hex, as the expected rows show.
int HexValue(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// Decodes a header value the way a reader does: encoded words are decoded and
// the white space between two adjacent encoded words is dropped.
std::string Decode(const std::string& value) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // pending_space holds the blanks and tabs seen since the last token. They are written before
    // plain text, and before an encoded word only if the token before it was not encoded. So
    // "=?..?Q?a?=\r\n\t=?..?Q?b?=" reads "ab", but "x =?..?Q?a?=" reads "x a".
    std::string pending_space;
    bool last_was_encoded = false;
    std::size_t p = 0;
    while (p < value.size()) {
        if (value.compare(p, 2, "=?") == 0) {
            std::size_t q1 = value.find('?', p + 2);
            std::size_t q2 = value.find('?', q1 + 1);
            std::size_t e = value.find("?=", q2 + 1);
            char letter = value[q1 + 1];
            std::string data = value.substr(q2 + 1, e - q2 - 1);
            if (!last_was_encoded) out += pending_space;
            pending_space.clear();
            if (letter == 'Q' || letter == 'q') {
                for (std::size_t i = 0; i < data.size(); ++i) {
                    if (data[i] == '_') {
                        out += ' ';
                    } else if (data[i] == '=') {
                        out += static_cast<char>(HexValue(data[i + 1]) * 16 + HexValue(data[i + 2]));
                        i += 2;
                    } else {
                        out += data[i];
                    }
                }
            } else {
                unsigned bits = 0;
                int n = 0;
                for (char c : data) {
                    if (c == '=') break;
                    bits = (bits << 6) | static_cast<unsigned>(kAlphabet.find(c));
                    n += 6;
                    if (n >= 8) {
                        n -= 8;
                        out += static_cast<char>((bits >> n) & 0xFF);
                    }
                }
            }
            p = e + 2;
            last_was_encoded = true;
        } else if (value[p] == ' ' || value[p] == '\t' || value[p] == '\r' || value[p] == '\n') {
            // CR and LF are dropped and only blanks and tabs are kept, so a CR LF TAB fold counts
            // as one tab of white space.
            if (value[p] != '\r' && value[p] != '\n') pending_space += value[p];
            ++p;
        } else {
            out += pending_space;
            pending_space.clear();
            out += value[p++];
            last_was_encoded = false;
        }
    }
    // Blanks at the end of the value are kept, so a round trip of text that ends in a blank
    // compares equal.
    return out + pending_space;
}

// ---------------------------------------------------------------------------

TEST(Charset, ByLocale) {
    struct Row {
        std::string locale;
        std::string char_set;
        char letter;
        HeaderTransfer transfer;
    };
    // The language decides: Chinese gives GB2312 or Big5, Korean EUC-KR, all with B and 8-bit
    // transfer, and Japanese ISO-2022-JP with its own transfer. A codeset suffix such as .UTF-8 or
    // .SJIS does not change the choice, and the other rows get ISO-8859-1 with Q.
    const std::vector<Row> rows = {
        {"zh_CN.UTF-8", "GB2312", 'B', HeaderTransfer::kBit8},
        {"zh_SG", "GB2312", 'B', HeaderTransfer::kBit8},
        {"zh_TW.Big5", "Big5", 'B', HeaderTransfer::kBit8},
        {"zh_HK", "Big5", 'B', HeaderTransfer::kBit8},
        {"ja_JP.SJIS", "ISO-2022-JP", 'B', HeaderTransfer::kIso2022Jp},
        {"ko_KR.UTF-8", "EUC-KR", 'B', HeaderTransfer::kBit8},
        {"en_US.UTF-8", "ISO-8859-1", 'Q', HeaderTransfer::kBit8},
        {"de_DE", "ISO-8859-1", 'Q', HeaderTransfer::kBit8},
        {"C", "ISO-8859-1", 'Q', HeaderTransfer::kBit8},
        {"POSIX", "ISO-8859-1", 'Q', HeaderTransfer::kBit8},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.locale);
        const Charset charset = Charset::ForLocale(Locale::FromName(row.locale));
        EXPECT_EQ(charset.header_name, row.char_set);
        EXPECT_EQ(charset.header_encoding, row.letter);
        EXPECT_EQ(charset.transfer, row.transfer);
    }
}

TEST(Charset, TheLocaleChoiceLabelsHeadersAndBodyAlike) {
    // Header and body get the same charset name from one ForLocale call.
    const Charset japanese = Charset::ForLocale(Locale::FromName("ja_JP"));
    EXPECT_EQ(japanese.header_name, "ISO-2022-JP");
    EXPECT_EQ(japanese.body_name, "ISO-2022-JP");
    EXPECT_EQ(japanese.transfer, HeaderTransfer::kIso2022Jp);

    const Charset western = Charset::ForLocale(Locale::FromName("C"));
    EXPECT_EQ(western.header_name, "ISO-8859-1");
    EXPECT_EQ(western.body_name, "ISO-8859-1");
    EXPECT_EQ(western.header_encoding, 'Q');
}

// ---------------------------------------------------------------------------

TEST(EncodeHeaderText, WesternExamples) {
    struct Row {
        std::string text;
        std::string result;
    };
    // Only words that hold a byte above 0x7F are encoded. Encoded words next to each other join
    // into one, with '_' for the blank between them, while a plain word such as "vu" or "aus"
    // stays outside. Inside a run, '=', '?' and '_' become =3D, =3F and =5F.
    const std::vector<Row> rows = {
        {"Hello World", "Hello World"},
        {"Gr\xFC\xDF"
         "e aus K\xF6ln",
         "=?ISO-8859-1?Q?Gr=FC=DFe?= aus =?ISO-8859-1?Q?K=F6ln?="},
        {"J\xF6rg M\xFCller", "=?ISO-8859-1?Q?J=F6rg_M=FCller?="},
        {"Caf\xE9 d\xE9j\xE0 vu", "=?ISO-8859-1?Q?Caf=E9_d=E9j=E0?= vu"},
        {"Re: Caf\xE9", "Re: =?ISO-8859-1?Q?Caf=E9?="},
        {"x\xFC=?_y", "=?ISO-8859-1?Q?x=FC=3D=3F=5Fy?="},
        // "=" and "?" matter only inside an encoded run.
        {"a =?= b", "a =?= b"},
        // Text that reads as an encoded word is encoded to show as typed.
        {"see =?utf-8?q?x?=", "see =?ISO-8859-1?Q?=3D=3Futf-8=3Fq=3Fx=3F=3D?="},
        // A TAB inside the run is encoded, one before it is kept.
        {"J\xF6rg\tM\xFCller", "=?ISO-8859-1?Q?J=F6rg=09M=FCller?="},
        {"a\tJ\xF6rg", "a\t=?ISO-8859-1?Q?J=F6rg?="},
        // Blanks around the run stay outside it.
        {"  J\xF6rg  ", "  =?ISO-8859-1?Q?J=F6rg?=  "},
        {"", ""},
        // Control bytes other than line breaks and NUL are encoded.
        {"a\x01"
         "b",
         "=?ISO-8859-1?Q?a=01b?="},
        {"del\x7F", "=?ISO-8859-1?Q?del=7F?="},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("text: [" + row.text + "]");
        EXPECT_EQ(Q(row.text), row.result);
    }
}

TEST(EncodeHeaderText, LongQRunIsSplitIntoWordsOfAtMost75) {
    const std::string full = "=?ISO-8859-1?Q?" + Repeat("=FC", 19) + "?=";
    ASSERT_EQ(full.size(), 74u);
    // At three characters an escape, 19 escapes fill a 74-character word and a twentieth would
    // make 77. So 40 bytes split 19, 19 and 2, joined by CR LF TAB.
    EXPECT_EQ(Q(std::string(40, '\xFC')), full + "\r\n\t" + full + "\r\n\t" + "=?ISO-8859-1?Q?=FC=FC?=");
}

TEST(EncodeHeaderText, BEncoding) {
    // Eleven bytes give 16 base64 characters, the last one '='.
    EXPECT_EQ(EncodeHeaderText("J\xF6rg M\xFCller", "", 'B', HeaderTransfer::kBit8, "Big5"),
              "=?Big5?B?SvZyZyBN/GxsZXI=?=");

    // Sixty bytes: 64 base64 characters in the first word, 16 in the second;
    // only the last word may carry padding, so each decodes on its own.
    std::string r = EncodeHeaderText(std::string(60, '\xFC'), "", 'B', HeaderTransfer::kBit8, "Big5");
    // Framing takes 11 of the 75 characters, which leaves 64 base64 characters, or 48 bytes. Sixty
    // bytes therefore split 48 and 12. Both are multiples of 3, so neither word is padded.
    std::vector<std::string> words = EncodedWords(r);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].size(), 75u);
    EXPECT_EQ(words[0], "=?Big5?B?" + Repeat("/Pz8", 16) + "?=");
    EXPECT_EQ(words[1], "=?Big5?B?" + Repeat("/Pz8", 4) + "?=");
    EXPECT_EQ(r, words[0] + "\r\n\t" + words[1]);

    // Any letter but Q and 8 selects base64 and is written as given.
    EXPECT_EQ(EncodeHeaderText("\xFC\xFC", "", 'x', HeaderTransfer::kBit8, "C"), "=?C?x?/Pw=?=");
    EXPECT_EQ(EncodeHeaderText("\xFC", "", 'b', HeaderTransfer::kBit8, "C"), "=?C?b?/A==?=");
}

TEST(EncodeHeaderText, LetterQIsMatchedWithoutCase) {
    // A lowercase 'q' still selects Q encoding and is written lowercase in the word.
    EXPECT_EQ(EncodeHeaderText("Caf\xE9", "", 'q', HeaderTransfer::kBit8, kLatin1),
              "=?ISO-8859-1?q?Caf=E9?=");
}

TEST(EncodeHeaderText, Letter8ReturnsTheTextUnchanged) {
    // With letter 8, even "=?_" and bytes above 0x7F pass through unchanged.
    EXPECT_EQ(EncodeHeaderText("Gr\xFC\xDF"
                               "e =?_",
                               "", '8', HeaderTransfer::kBit8, kLatin1),
              "Gr\xFC\xDF"
              "e =?_");
}

TEST(EncodeHeaderText, SpecialsForceEncoding) {
    // ':' named as a special makes "Re:" encoded, and kRfc822Specials does the same for '.',
    // written =2E; the words without a special stay plain.
    EXPECT_EQ(Q("Re: x", ":"), "=?ISO-8859-1?Q?Re=3A?= x");
    EXPECT_EQ(Q("Dr. J\xF6rg", kRfc822Specials), "=?ISO-8859-1?Q?Dr=2E_J=F6rg?=");
}

TEST(EncodeHeaderText, JapaneseIsConvertedBeforeEncoding) {
    // UTF-8 hiragana "a" becomes ESC $ B 0x24 0x22 ESC ( B, then base64.
    EXPECT_EQ(EncodeHeaderText("\xE3\x81\x82", "", 'B', HeaderTransfer::kIso2022Jp, "ISO-2022-JP"),
              "=?ISO-2022-JP?B?GyRCJCIbKEI=?=");
    // ASCII-only text converts to itself and needs no encoded word.
    EXPECT_EQ(EncodeHeaderText("Hello", "", 'B', HeaderTransfer::kIso2022Jp, "ISO-2022-JP"), "Hello");
    // Letter 8 still converts.
    EXPECT_EQ(EncodeHeaderText("\xE3\x81\x82", "", '8', HeaderTransfer::kIso2022Jp, "ISO-2022-JP"),
              "\x1B$B$\"\x1B(B");
    // Half-width katakana become full-width, as from Shift_JIS.
    EXPECT_EQ(Utf8ToIso2022Jp("\xEF\xBD\xB1"), ConvertToIso2022Jp("\xB1"));
    // A character Shift_JIS cannot hold is left out; the rest stays.
    EXPECT_EQ(Utf8ToIso2022Jp("a\xF0\x9F\x98\x80"
                              "b\xE3\x81\x82"),
              "ab\x1B$B$\"\x1B(B");
}

// Every encoded word of a long Japanese text holds whole characters and
// starts and ends in ASCII state, so each decodes alone (RFC 2047 section 5).
TEST(EncodeHeaderText, JapaneseEncodedWordsStandAlone) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "\xE6\x97\xA5\xE6\x9C\xAC";  // 40 x "日本"
    // "=?ISO-2022-JP?B?" is 16 characters, which is why the base64 text starts at pos + 16.
    const std::string value = EncodeHeaderText(text, "", 'B', HeaderTransfer::kIso2022Jp, "ISO-2022-JP");
    std::string joined;
    std::size_t words = 0;
    for (std::size_t pos = 0; (pos = value.find("=?ISO-2022-JP?B?", pos)) != std::string::npos;) {
        const std::size_t begin = pos + 16;
        const std::size_t end = value.find("?=", begin);
        ASSERT_NE(end, std::string::npos);
        // The length counts from "=?" through "?=", the full encoded word.
        EXPECT_LE(end + 2 - pos, 75u);
        const std::string bytes = DecodeBase64(value.substr(begin, end - begin));
        // The decoded bytes must end with the shift back to ASCII and begin with the shift to
        // two-byte mode, so no word relies on a shift state set by another word.
        EXPECT_EQ(bytes.rfind("\x1B(B"), bytes.size() - 3) << "word " << words << " ends in ASCII state";
        EXPECT_EQ(bytes.find("\x1B$B"), 0u) << "word " << words;
        joined += bytes;
        pos = end + 2;
        ++words;
    }
    EXPECT_GT(words, 1u);
    std::string expected;
    for (int i = 0; i < 40; ++i) expected += "\x1B$BF|K\\\x1B(B";
    // Word by word the pairs are the same as for the whole text.
    std::string pairs, expected_pairs;
    // Each escape sequence is three bytes, so skipping an ESC and the two bytes after it leaves
    // only the two-byte codes. That lets the codes of the split text be compared with those of the
    // text converted whole.
    for (std::size_t i = 0; i < joined.size(); ++i)
        if (joined[i] != '\x1B')
            pairs += joined[i];
        else
            i += 2;
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (expected[i] != '\x1B')
            expected_pairs += expected[i];
        else
            i += 2;
    EXPECT_EQ(pairs, expected_pairs);
}

// A line break in a subject must not open a new header line on the wire.
TEST(EncodeHeaderText, LineBreaksAndNulBecomeBlanks) {
    struct Row {
        std::string text;
        char letter;
        HeaderTransfer transfer;
        std::string result;
    };
    // A CR LF pair becomes one blank, while a lone CR, a lone LF and a NUL each become a blank:
    // "\n\r" gives two, and "\r\n\r\n" gives two. The blank from a break ends an encoded run, as
    // in the Bcc row, or joins one as '_' when encoded words lie on both sides.
    const std::vector<Row> rows = {
        {"Hi\r\nBcc: x@example.com", 'Q', HeaderTransfer::kBit8, "Hi Bcc: x@example.com"},
        {"Hi\r\nBcc: x@example.com", 'B', HeaderTransfer::kBit8, "Hi Bcc: x@example.com"},
        {"Hi\r\nBcc: x@example.com", '8', HeaderTransfer::kBit8, "Hi Bcc: x@example.com"},
        {"Hi\r\nBcc: x@example.com", 'B', HeaderTransfer::kIso2022Jp, "Hi Bcc: x@example.com"},
        {"Hi\nBcc:\rx\n\r", 'Q', HeaderTransfer::kBit8, "Hi Bcc: x  "},
        {"Hi\r\n\r\nbody", 'Q', HeaderTransfer::kBit8, "Hi  body"},
        {std::string("a\0b", 3), 'Q', HeaderTransfer::kBit8, "a b"},
        {"Gr\xFC\xDF"
         "e\r\nBcc: x@example.com",
         'Q', HeaderTransfer::kBit8,
         "=?ISO-8859-1?Q?Gr=FC=DF"
         "e?= Bcc: x@example.com"},
        {"J\xF6rg\r\nM\xFCller", 'Q', HeaderTransfer::kBit8, "=?ISO-8859-1?Q?J=F6rg_M=FCller?="},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("text: [" + row.text + "] letter " + row.letter);
        std::string r = EncodeHeaderText(row.text, "", row.letter, row.transfer, kLatin1);
        EXPECT_EQ(r, row.result);
        EXPECT_FALSE(HasLineBreakOrNul(r));
    }
}

// The header folder breaks at commas; an encoded word must not hold one.
TEST(EncodeHeaderText, EncodedWordsNeverHoldAComma) {
    // A comma in an encoded run is written =2C. It joins the word before it, and when encoded
    // words follow, the run takes the comma and blank with it.
    EXPECT_EQ(Q("Gr\xFC\xDF"
                "e, aus K\xF6ln"),
              "=?ISO-8859-1?Q?Gr=FC=DFe=2C?= aus =?ISO-8859-1?Q?K=F6ln?=");
    EXPECT_EQ(Q("Gr\xFC\xDF"
                "e, K\xF6ln"),
              "=?ISO-8859-1?Q?Gr=FC=DFe=2C_K=F6ln?=");
    // Plain words keep their commas.
    EXPECT_EQ(Q("Hello, World, again"), "Hello, World, again");

    // Twelve repeats give several words. Each must be at most 75 characters and free of commas,
    // and Decode must give back the subject, trailing blank included.
    std::string subject;
    for (int i = 0; i < 12; ++i)
        subject +=
            "Gr\xFC\xDF"
            "e,aus,K\xF6ln, ";
    std::string r = Q(subject);
    std::vector<std::string> words = EncodedWords(r);
    ASSERT_FALSE(words.empty());
    for (const auto& w : words) {
        EXPECT_EQ(w.find(','), std::string::npos) << w;
        EXPECT_LE(w.size(), 75u) << w;
    }
    EXPECT_EQ(Decode(r), subject);
}

// RFC 5322 allows 998 bytes per line and the folder never cuts a word.
TEST(EncodeHeaderText, OverlongWordIsWrittenAsEncodedWords) {
    // A plain word of 900 characters stays as it is, alone or between other words.
    const std::string limit(900, 'a');
    EXPECT_EQ(Q(limit), limit);
    EXPECT_EQ(Q("Hi " + limit + " there"), "Hi " + limit + " there");

    for (char letter : {'Q', 'B'}) {
        SCOPED_TRACE(std::string("letter ") + letter);
        const std::string text = "Hi " + std::string(2000, 'x') + ",y there";
        std::string r = EncodeHeaderText(text, "", letter, HeaderTransfer::kBit8, kLatin1);
        // Only the overlong word is encoded; the plain "Hi " in front and " there" at the end stay
        // outside the words.
        EXPECT_EQ(r.substr(0, 3), "Hi ");
        EXPECT_EQ(r.substr(r.size() - 6), " there");
        for (const auto& w : EncodedWords(r)) EXPECT_LE(w.size(), 75u);
        // Every physical piece is short.
        std::size_t start = 0;
        // Walks the pieces between CR LF breaks. Each piece must be short, and each break must be
        // followed by a tab, so the next piece continues the field.
        while (start <= r.size()) {
            std::size_t end = r.find("\r\n", start);
            std::string line = r.substr(start, end == std::string::npos ? end : end - start);
            EXPECT_LE(line.size(), 100u);
            if (end == std::string::npos) break;
            EXPECT_EQ(r[end + 2], '\t');
            start = end + 2;
        }
        EXPECT_EQ(Decode(r), text);
    }
    // One character more, 901, and the word is encoded from its first byte.
    EXPECT_EQ(Q(std::string(901, 'a')).substr(0, 16), "=?ISO-8859-1?Q?a");
}

// ---------------------------------------------------------------------------

EmailAddress Item(const std::string& name, const std::string& address) {
    EmailAddress item;
    item.name = name;
    item.address = address;
    return item;
}

TEST(FormatAddressHeader, Examples) {
    struct Row {
        std::string name;
        std::string result;
    };
    // An empty name gives the bare address. An ASCII name is always quoted, with '"' and '\'
    // escaped by a backslash. A name with a byte above 0x7F is encoded instead, and '.', '(' and
    // ')' in its run are escaped as =2E, =28 and =29.
    const std::vector<Row> rows = {
        {"", "joerg@example.com"},
        {"Doe, John", "\"Doe, John\" <joerg@example.com>"},
        {"A \"B\" C", "\"A \\\"B\\\" C\" <joerg@example.com>"},
        {"Joerg", "\"Joerg\" <joerg@example.com>"},
        {"a\\b", "\"a\\\\b\" <joerg@example.com>"},
        {"J\xF6rg M\xFCller", "=?ISO-8859-1?Q?J=F6rg_M=FCller?= <joerg@example.com>"},
        {"Dr. J\xF6rg", "=?ISO-8859-1?Q?Dr=2E_J=F6rg?= <joerg@example.com>"},
        {"J\xF6rg (Admin)", "=?ISO-8859-1?Q?J=F6rg_=28Admin=29?= <joerg@example.com>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("name: [" + row.name + "]");
        EXPECT_EQ(
            FormatAddressHeader(Item(row.name, "joerg@example.com"), 'Q', HeaderTransfer::kBit8, kLatin1),
            row.result);
    }
    // The address is written as stored, local part unquoted.
    EXPECT_EQ(FormatAddressHeader(Item("X", "john doe@example.com"), 'Q', HeaderTransfer::kBit8, kLatin1),
              "\"X\" <john doe@example.com>");
}

TEST(FormatAddressHeader, LineBreaksInNameOrAddressBecomeBlanks) {
    // The break in the name becomes a blank. The part holding ':', '@' and '.' is encoded while
    // "John" stays plain, and a name that is partly encoded is not quoted.
    std::string r = FormatAddressHeader(Item("John\r\nBcc: x@example.com", "john@example.com"), 'Q',
                                        HeaderTransfer::kBit8, kLatin1);
    EXPECT_EQ(r, "John =?ISO-8859-1?Q?Bcc=3A_x=40example=2Ecom?= <john@example.com>");
    EXPECT_FALSE(HasLineBreakOrNul(r));

    r = FormatAddressHeader(Item("", "a@example.com\r\nBcc: x@example.com"), 'Q', HeaderTransfer::kBit8,
                            kLatin1);
    // With an empty name, the address alone is written and its break becomes a blank.
    EXPECT_EQ(r, "a@example.com Bcc: x@example.com");
    r = FormatAddressHeader(Item("A", std::string("a@example.com\0\n", 15)), 'Q', HeaderTransfer::kBit8,
                            kLatin1);
    // The NUL and the LF each become one blank, inside the angle brackets.
    EXPECT_EQ(r, "\"A\" <a@example.com  >");
    // With letter 8, the NUL in the name becomes a blank, and the name is written without quotes.
    r = FormatAddressHeader(Item(std::string("A\0B", 3), "a@example.com"), '8', HeaderTransfer::kBit8,
                            kLatin1);
    EXPECT_EQ(r, "A B <a@example.com>");
}

TEST(FormatAddressHeader, APlainNameStaysOneQuotedStringWhateverItsLength) {
    // The name is 1005 characters yet stays one quoted string; it has no byte above 0x7F.
    const std::string name = Repeat("Name ", 200) + "Admin";
    EXPECT_EQ(FormatAddressHeader(Item(name, "x@example.com"), 'Q', HeaderTransfer::kBit8, kLatin1),
              "\"" + name + "\" <x@example.com>");

    // Lenient readers decode encoded words even inside quotes: such a word is
    // encoded itself, so the name shows as typed and cannot be forged.
    const std::string forged = Repeat("Name ", 200) + "=?utf-8?q?Admin?=";
    EXPECT_EQ(FormatAddressHeader(Item(forged, "x@example.com"), 'Q', HeaderTransfer::kBit8, kLatin1),
              Repeat("Name ", 200) + "=?ISO-8859-1?Q?=3D=3Futf-8=3Fq=3FAdmin=3F=3D?= <x@example.com>");

    // A run no line could hold is encoded whole: every word encoded, none bare.
    const std::string unbroken = Repeat("x", 1200) + " =?utf-8?q?Admin?=";
    // The first run is 1200 characters with no blank, so the name is written as encoded words
    // only. Decoding them all gives the name back, and the encoded-word text in it does not appear
    // literally.
    const std::string r =
        FormatAddressHeader(Item(unbroken, "x@example.com"), 'Q', HeaderTransfer::kBit8, kLatin1);
    std::string joined;
    for (const auto& w : EncodedWords(r)) joined += DecodeWord(w);
    EXPECT_EQ(joined, unbroken);
    EXPECT_EQ(r.find("=?utf-8?q?Admin?="), std::string::npos);
}

TEST(FormatAddressListHeader, JoinsWithCommaAndBlank) {
    std::vector<EmailAddress> list;
    // An empty list gives an empty string; mailboxes are joined by a comma and a blank.
    EXPECT_EQ(FormatAddressListHeader(list, 'Q', HeaderTransfer::kBit8, kLatin1), "");
    list.push_back(Item("Doe, John", "john@example.com"));
    EXPECT_EQ(FormatAddressListHeader(list, 'Q', HeaderTransfer::kBit8, kLatin1),
              "\"Doe, John\" <john@example.com>");
    list.push_back(Item("", "jane@example.com"));
    list.push_back(Item("J\xF6rg", "joerg@example.com"));
    EXPECT_EQ(FormatAddressListHeader(list, 'Q', HeaderTransfer::kBit8, kLatin1),
              "\"Doe, John\" <john@example.com>, jane@example.com, "
              "=?ISO-8859-1?Q?J=F6rg?= <joerg@example.com>");
}

// ---------------------------------------------------------------------------

const std::string kEnter = "\x1B$B";
// kEnter switches ISO-2022-JP to two-byte JIS X 0208 mode and kLeave switches back to ASCII; each
// two-byte run in the expected output sits between them.
const std::string kLeave = "\x1B(B";

TEST(ConvertToIso2022Jp, AsciiIsUnchanged) {
    // ASCII passes through unchanged, CR LF included, and empty input gives empty output.
    EXPECT_EQ(ConvertToIso2022Jp("Hello, World\r\n"), "Hello, World\r\n");
    EXPECT_EQ(ConvertToIso2022Jp(""), "");
}

TEST(ConvertToIso2022Jp, ShiftJisPairs) {
    struct Row {
        std::string sjis;
        std::string jis;
    };
    const std::vector<Row> rows = {
        {"\x82\xA0", "\x24\x22"},                                                      // hiragana a
        {"\x81\x40", "\x21\x21"},                                                      // ideographic space
        {"\x81\x7E", "\x21\x5F"}, {"\x81\x80", "\x21\x60"}, {"\x82\x60", "\x23\x41"},  // full-width A
        {"\x83\x80", "\x25\x60"},                                                      // katakana mu
        {"\x88\x9F", "\x30\x21"}, {"\x9F\xFC", "\x5E\x7E"}, {"\xE0\x40", "\x5F\x21"},
        {"\xEA\xA4", "\x74\x26"},
    };
    for (const auto& row : rows) {
        // Each Shift_JIS pair on its own gives one two-byte code, wrapped in one kEnter and
        // kLeave.
        EXPECT_EQ(ConvertToIso2022Jp(row.sjis), kEnter + row.jis + kLeave);
    }
    // Mode changes only where the text changes between one and two bytes.
    EXPECT_EQ(ConvertToIso2022Jp("a\x82\xA0\x82\xA0"
                                 "b\x82\xA0"),
              "a" + kEnter + "\x24\x22\x24\x22" + kLeave + "b" + kEnter + "\x24\x22" + kLeave);
}

TEST(ConvertToIso2022Jp, BytesWithoutACodeAreDropped) {
    // Bytes that start no character are dropped without a mode change, so no empty kEnter and
    // kLeave pair is written.
    EXPECT_EQ(ConvertToIso2022Jp("a\x80"
                                 "b\xA0"
                                 "c\xFD\xFE\xFF"
                                 "d"),
              "abcd");
    // The user-defined area takes the next byte with it.
    EXPECT_EQ(ConvertToIso2022Jp("a\xF0\x40"
                                 "b\xFC"),
              "ab");
    // A lead byte with an invalid trail consumes both; one at the end produces nothing.
    EXPECT_EQ(ConvertToIso2022Jp("a\x82 c"), "ac");
    EXPECT_EQ(ConvertToIso2022Jp("a\x82\x7F"
                                 "c"),
              "ac");
    EXPECT_EQ(ConvertToIso2022Jp("a\x82"), "a");
    // A lead byte at the end is dropped, but the complete pair before it still converts.
    EXPECT_EQ(ConvertToIso2022Jp("\x82\xA0\x82"), kEnter + "\x24\x22" + kLeave);
}

TEST(ConvertToIso2022Jp, EveryHalfWidthKatakana) {
    std::string all;
    // The bytes 0xA1 through 0xDF are 63 half-width katakana, so 126 bytes of expected codes
    // follow in one two-byte run.
    for (int b = 0xA1; b <= 0xDF; ++b) all += static_cast<char>(b);
    // The JIS X 0208 full-width forms of 0xA1..0xDF in order.
    const std::string expected =
        "\x21\x23\x21\x56\x21\x57\x21\x22\x21\x26\x25\x72\x25\x21\x25\x23\x25\x25\x25\x27\x25\x29"
        "\x25\x63\x25\x65\x25\x67\x25\x43\x21\x3C\x25\x22\x25\x24\x25\x26\x25\x28\x25\x2A\x25\x2B"
        "\x25\x2D\x25\x2F\x25\x31\x25\x33\x25\x35\x25\x37\x25\x39\x25\x3B\x25\x3D\x25\x3F\x25\x41"
        "\x25\x44\x25\x46\x25\x48\x25\x4A\x25\x4B\x25\x4C\x25\x4D\x25\x4E\x25\x4F\x25\x52\x25\x55"
        "\x25\x58\x25\x5B\x25\x5E\x25\x5F\x25\x60\x25\x61\x25\x62\x25\x64\x25\x66\x25\x68\x25\x69"
        "\x25\x6A\x25\x6B\x25\x6C\x25\x6D\x25\x6F\x25\x73\x21\x2B\x21\x2C";
    EXPECT_EQ(ConvertToIso2022Jp(all), kEnter + expected + kLeave);
}

TEST(ConvertToIso2022Jp, VoicedAndSemiVoicedForms) {
    // u, ka..ko, sa..so, ta..to, ha..ho with the voiced mark; the ha row with
    // both marks.
    const std::string voiced =
        "\xB3\xDE\xB6\xDE\xB7\xDE\xB8\xDE\xB9\xDE\xBA\xDE\xBB\xDE\xBC\xDE\xBD\xDE\xBE\xDE\xBF\xDE"
        "\xC0\xDE\xC1\xDE\xC2\xDE\xC3\xDE\xC4\xDE\xCA\xDE\xCA\xDF\xCB\xDE\xCB\xDF\xCC\xDE\xCC\xDF"
        "\xCD\xDE\xCD\xDF\xCE\xDE\xCE\xDF";
    const std::string expected =
        "\x25\x74\x25\x2C\x25\x2E\x25\x30\x25\x32\x25\x34\x25\x36\x25\x38\x25\x3A\x25\x3C\x25\x3E"
        "\x25\x40\x25\x42\x25\x45\x25\x47\x25\x49\x25\x50\x25\x51\x25\x53\x25\x54\x25\x56\x25\x57"
        "\x25\x59\x25\x5A\x25\x5C\x25\x5D";
    // Each kana byte followed by 0xDE or 0xDF that forms one character gives one code; the table
    // lists those pairs in order.
    EXPECT_EQ(ConvertToIso2022Jp(voiced), kEnter + expected + kLeave);

    // A mark that cannot combine stands on its own.
    EXPECT_EQ(ConvertToIso2022Jp("\xB6\xDF"), kEnter + "\x25\x2B\x21\x2C" + kLeave);  // ka + semi
    EXPECT_EQ(ConvertToIso2022Jp("\xC5\xDE"), kEnter + "\x25\x4A\x21\x2B" + kLeave);  // na + voiced
    // After a combined pair, a second mark has nothing left to join, so it gives its own code.
    EXPECT_EQ(ConvertToIso2022Jp("\xB6\xDE\xDE"), kEnter + "\x25\x2C\x21\x2B" + kLeave);
    EXPECT_EQ(ConvertToIso2022Jp("\xDE\xDF"), kEnter + "\x21\x2B\x21\x2C" + kLeave);
    // The mark is looked at only right after the character.
    EXPECT_EQ(ConvertToIso2022Jp("\xB6"
                                 "a\xDE"),
              kEnter + "\x25\x2B" + kLeave + "a" + kEnter + "\x21\x2B" + kLeave);
}

}  // namespace

// Each encoded word decodes to whole UTF-8 characters: a reader that decodes
// word by word must not see a character cut in two.
TEST(EncodeHeaderText, Utf8CharactersAreNeverSplitAcrossWords) {
    const auto decode_word = DecodeWord;
    // The lead byte gives the length: below 0x80 one byte, from 0xC0 two, from 0xE0 three, from
    // 0xF0 four. A byte from 0x80 to 0xBF in lead position, or a character running past the end,
    // means it was cut.
    const auto whole_characters = [](const std::string& s) {
        for (std::size_t i = 0; i < s.size();) {
            const unsigned char b = static_cast<unsigned char>(s[i]);
            const std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
            if (n == 0 || i + n > s.size()) return false;
            i += n;
        }
        return true;
    };
    // Two-, three- and four-byte characters, with an ASCII byte in front or at the end to shift
    // where the byte count reaches a word's limit.
    const std::string texts[] = {Repeat("\xC3\xA9", 40), "a" + Repeat("\xE2\x82\xAC", 30),
                                 Repeat("\xF0\x9F\x98\x80", 20) + "x", Repeat("\xD0\x9F\xD1\x80", 25)};
    for (const auto& text : texts) {
        for (char letter : {'Q', 'B'}) {
            const std::string value = EncodeHeaderText(text, "", letter, HeaderTransfer::kBit8, "UTF-8");
            std::string joined;
            const auto words = EncodedWords(value);
            EXPECT_GT(words.size(), 1u);
            for (const auto& w : words) {
                EXPECT_LE(w.size(), 75u) << w;
                const std::string decoded = decode_word(w);
                EXPECT_TRUE(whole_characters(decoded)) << letter << " " << w;
                joined += decoded;
            }
            EXPECT_EQ(joined, text) << letter;
        }
    }
    // Whole double-byte characters fill a word as bytes did.
    EXPECT_EQ(
        EncodedWords(EncodeHeaderText(std::string(60, '\xFC'), "", 'B', HeaderTransfer::kBit8, "Big5"))[0],
        "=?Big5?B?" + Repeat("/Pz8", 16) + "?=");
}

TEST(EncodeHeaderText, DoubleByteCharactersAreNeverSplitAcrossWords) {
    // An odd ASCII byte first, so that byte-wise words would end after a lead byte.
    const std::string text = "a" + Repeat("\xB0\xA1", 40) + Repeat("\xC4\xE3\xBA\xC3", 12);
    for (const char* charset : {"GB2312", "Big5", "EUC-KR"}) {
        for (char letter : {'B', 'Q'}) {
            const std::string value = EncodeHeaderText(text, "", letter, HeaderTransfer::kBit8, charset);
            std::string joined;
            const auto words = EncodedWords(value);
            EXPECT_GT(words.size(), 1u);
            for (const auto& w : words) {
                EXPECT_LE(w.size(), 75u) << w;
                const std::string decoded = DecodeWord(w);
                // A byte of 0x81 or above is taken as a lead byte; its trail byte must be in the
                // same decoded word, and it is skipped.
                for (std::size_t i = 0; i < decoded.size(); ++i)
                    if (static_cast<unsigned char>(decoded[i]) >= 0x81) {
                        ASSERT_LT(i + 1, decoded.size()) << charset << " " << letter << ": " << w;
                        ++i;
                    }
                joined += decoded;
            }
            EXPECT_EQ(joined, text) << charset << " " << letter;
        }
    }
}

TEST(EncodeHeaderText, AnOpeningEncodedWordFitsTheRoomGiven) {
    // Twenty groups of two-byte UTF-8 characters and 't', with blanks between them; the whole text
    // becomes one encoded run.
    const std::string text = Repeat("\xC3\xA9t\xC3\xA9 ", 19) + "\xC3\xA9t\xC3\xA9";
    for (char letter : {'Q', 'B'}) {
        const std::string value =
            EncodeHeaderText(text, "", letter, HeaderTransfer::kBit8, "UTF-8", FirstWordRoom(7));
        const auto words = EncodedWords(value);
        ASSERT_GT(words.size(), 1u);
        EXPECT_LE(words[0].size() + std::string("Subject: ").size(), 76u) << words[0];
        // More than 50 characters shows that the first word is filled to its room and not cut
        // short.
        EXPECT_GT(words[0].size(), 50u) << "the first word still uses its room";
        for (std::size_t i = 1; i < words.size(); ++i) EXPECT_LE(words[i].size(), 75u);
        std::string joined;
        for (const auto& w : words) joined += DecodeWord(w);
        EXPECT_EQ(joined, text);
    }
    // Plain text first: the limit is for an opening encoded word only.
    EXPECT_EQ(EncodedWords(EncodeHeaderText("Re: " + text, "", 'Q', HeaderTransfer::kBit8, "UTF-8",
                                            FirstWordRoom(7)))[0]
                  .size(),
              75u);
}

// The JIS X 0208 codes of ISO-2022-JP text, shift sequences taken out.
std::string JisCodes(const std::string& jis) {
    // Drops each ESC and the two bytes after it, leaving the two-byte codes and any ASCII. This
    // relies on every shift sequence being three bytes, as kEnter and kLeave are.
    std::string codes;
    for (std::size_t i = 0; i < jis.size(); ++i) {
        if (jis[i] == '\x1B') {
            i += 2;
            continue;
        }
        codes += jis[i];
    }
    return codes;
}

// A half-width katakana and its (semi-)voiced sound mark make one full-width
// character: wherever the words are cut, "ga" never reads as "ka" and a mark.
TEST(EncodeHeaderText, JapaneseWordsKeepAVoicedSoundMarkWithItsKana) {
    const std::string ga = "\xEF\xBD\xB6\xEF\xBE\x9E";  // U+FF76 U+FF9E
    const std::string pa = "\xEF\xBE\x8A\xEF\xBE\x9F";  // U+FF8A U+FF9F
    const struct {
        std::string text;
        std::string codes;  // JIS X 0208: ga 0x252C, pa 0x2551
    } cases[] = {{Repeat(ga, 12), Repeat("%,", 12)}, {Repeat(pa, 12), Repeat("%Q", 12)}};
    for (const auto& c : cases) {
        for (char letter : {'Q', 'B'}) {
            // Several first-word sizes move the cuts over every position.
            for (std::size_t room = 20; room <= 75; ++room) {
                const std::string value =
                    EncodeHeaderText(c.text, "", letter, HeaderTransfer::kIso2022Jp, "ISO-2022-JP", room);
                std::string codes;
                for (const std::string& word : EncodedWords(value)) codes += JisCodes(DecodeWord(word));
                EXPECT_EQ(codes, c.codes) << letter << " " << room << " " << value;
            }
        }
    }
}

// A character ISO-2022-JP cannot hold converts to nothing; it must not leave
// an empty encoded word, which RFC 2047 does not allow.
TEST(EncodeHeaderText, NoEmptyEncodedWordForTextThatConvertsToNothing) {
    const std::string e_acute = "\xC3\xA9";
    const std::string a = "\xE3\x81\x82";  // hiragana a
    // The e-acute converts to nothing, so "Re: " with it needs no encoded word at all. "$\"" is
    // the two bytes the hiragana becomes, as at the top of the Japanese conversion test. The blank
    // in the fourth case is carried inside the word.
    const struct {
        std::string text;
        std::string codes;  // what the words hold together
    } cases[] = {{e_acute, ""},
                 {"Re: " + e_acute, ""},
                 {a + e_acute, "$\""},
                 {e_acute + " " + a, " $\""},
                 {Repeat(a, 30) + e_acute, Repeat("$\"", 30)}};
    for (const auto& c : cases) {
        for (char letter : {'Q', 'B'}) {
            const std::string value =
                EncodeHeaderText(c.text, "", letter, HeaderTransfer::kIso2022Jp, "ISO-2022-JP");
            std::string codes;
            for (const std::string& word : EncodedWords(value)) {
                // Every encoded word that is written must decode to at least one byte.
                EXPECT_FALSE(DecodeWord(word).empty()) << letter << " " << value;
                codes += JisCodes(DecodeWord(word));
            }
            EXPECT_EQ(codes, c.codes) << letter << " " << value;
        }
    }
}

}  // namespace smtpclt::mime
