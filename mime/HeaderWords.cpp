#include "mime/HeaderWords.h"

#include <iconv.h>

#include <bitset>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "mime/DomainName.h"
#include "mime/QuotedString.h"
#include "platform/TextUtils.h"

namespace smtpclt::mime {

namespace {

// ---------------------------------------------------------------------------
// Header charset by language

// ---------------------------------------------------------------------------
// Encoded words

// Longest word left plain: the folder never cuts a word, and a header line
// must stay within 998 bytes with room for the field name.
constexpr std::size_t kLongestPlainWord = 900;
constexpr std::size_t kEncodedWordLimit = kMaxEncodedWord;
// Passed as specials, makes every word an encoded word.
const std::string kEveryPrintable = [] {
    std::string all;
    for (char c = 33; c < 127; ++c) all += c;
    return all;
}();
// Joins the encoded words of one run: a fold already made.
const char* const kEncodedWordBreak = "\r\n\t";

const char kHexDigits[] = "0123456789ABCDEF";
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

using ByteSet = std::bitset<256>;

unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

bool IsWordSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// The longest run of bytes without a blank.
std::size_t LongestRun(const std::string& s) {
    std::size_t longest = 0, run = 0;
    for (char c : s) {
        run = IsWordSpace(c) ? 0 : run + 1;
        if (run > longest) longest = run;
    }
    return longest;
}

// Whether some "=?" is followed by "?=" further on, as in "=?cs?q?text?=":
// lenient readers decode such text wherever it stands.
bool LooksEncoded(std::string_view text) {
    const std::size_t open = text.find("=?");
    return open != std::string_view::npos && text.find("?=", open + 3) != std::string_view::npos;
}

bool IsControlOr8Bit(char c) { return Byte(c) < 32 || Byte(c) >= 127; }

// A line break or NUL would end the header line or the field early: each
// CR LF pair, lone CR, lone LF and NUL becomes one blank.
std::string FoldLineBreaks(const std::string& s) {
    if (!platform::HasLineBreakOrNul(s)) return s;
    std::string r;
    r.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
            ++i;
            r += ' ';
        } else if (c == '\r' || c == '\n' || c == '\0') {
            r += ' ';
        } else {
            r += c;
        }
    }
    return r;
}

// Writes one run of text as encoded words of at most 75 characters each.
class EncodedWordWriter {
public:
    EncodedWordWriter(std::string& out, char header_encoding, const std::string& char_set,
                      const ByteSet& q_escapes, bool iso2022jp)
        : out_(out),
          iso2022jp_(iso2022jp),
          begin_("=?" + char_set + "?" + header_encoding + "?"),
          q_(header_encoding == 'Q' || header_encoding == 'q'),
          utf8_(IsUtf8(char_set)),
          double_byte_(IsDoubleByte(char_set)),
          q_escapes_(q_escapes) {}

    // The next word may be at most limit long (it shares its line with the
    // field name); later ones get the usual limit.
    void LimitNextWord(std::size_t limit) { limit_ = limit; }

    void Write(const std::string& run) {
        // A run whose characters all convert to nothing gives no word: an
        // empty encoded word is not one (RFC 2047 section 2).
        if (iso2022jp_ && Utf8ToIso2022Jp(run).empty()) return;
        out_ += begin_;
        counter_ = begin_.size() + 2;
        empty_ = true;
        if (q_ && !iso2022jp_) {
            WriteQ(run);
        } else if (iso2022jp_ || utf8_ || double_byte_) {
            WriteWholeCharacters(run, iso2022jp_);
        } else {
            WriteB(run);
        }
        out_ += "?=";
    }

private:
    static bool IsUtf8(const std::string& char_set) {
        return char_set.size() == 5 && (char_set[0] | 0x20) == 'u' && (char_set[1] | 0x20) == 't' &&
               (char_set[2] | 0x20) == 'f' && char_set[3] == '-' && char_set[4] == '8';
    }

    // The charsets whose characters above ASCII take a lead and a trail byte.
    static bool IsDoubleByte(const std::string& char_set) {
        static const char* const kNames[] = {"gb2312",         "gbk",      "big5", "euc-kr",
                                             "ks_c_5601-1987", "shift_jis"};
        for (const char* name : kNames)
            if (platform::SameText(char_set, name)) return true;
        return false;
    }

    // Bytes of the character at pos: a character stays whole in one encoded
    // word (RFC 2047 section 5); single-byte charsets have one byte each.
    std::size_t CharacterLength(const std::string& run, std::size_t pos) const {
        if (iso2022jp_) return JisCharacterLength(run, pos);
        if (utf8_) return Utf8Length(run, pos);
        if (double_byte_) return DoubleByteLength(run, pos);
        return 1;
    }

    // A half-width katakana and a (semi-)voiced sound mark after it, U+FF9E
    // or U+FF9F, become one full-width character: a word must not part them.
    static std::size_t JisCharacterLength(const std::string& run, std::size_t pos) {
        const std::size_t n = Utf8Length(run, pos);
        const std::size_t next = pos + n;
        if (next + 3 <= run.size() && run.compare(next, 2, "\xEF\xBE") == 0 &&
            (Byte(run[next + 2]) == 0x9E || Byte(run[next + 2]) == 0x9F))
            return n + 3;
        return n;
    }

    // 2 for a lead byte with its trail, else 1.
    static std::size_t DoubleByteLength(const std::string& run, std::size_t pos) {
        const unsigned char lead = Byte(run[pos]);
        return lead >= 0x81 && lead != 0xFF && pos + 1 < run.size() ? 2 : 1;
    }

    // Bytes of the UTF-8 sequence at pos; 1 for a byte that starts none.
    static std::size_t Utf8Length(const std::string& run, std::size_t pos) {
        const unsigned char lead = Byte(run[pos]);
        std::size_t n = 1;
        if (lead >= 0xC2 && lead <= 0xDF)
            n = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            n = 3;
        else if (lead >= 0xF0 && lead <= 0xF4)
            n = 4;
        if (n == 1 || pos + n > run.size()) return 1;
        for (std::size_t i = 1; i < n; ++i)
            if ((Byte(run[pos + i]) & 0xC0) != 0x80) return 1;
        return n;
    }

    void BreakWord() {
        out_ += "?=";
        out_ += kEncodedWordBreak;
        out_ += begin_;
        counter_ = begin_.size() + 2;
        limit_ = kEncodedWordLimit;
    }

    // Starts a new encoded word when the piece would not fit in this one.
    void MakeRoom(std::size_t piece_length) {
        if (counter_ + piece_length > limit_ && !empty_) BreakWord();
    }

    void Put(const char* piece, std::size_t length) {
        out_.append(piece, length);
        counter_ += length;
        empty_ = false;
    }

    void WriteQ(const std::string& run) {
        for (std::size_t pos = 0; pos < run.size();) {
            const std::size_t n = CharacterLength(run, pos);
            char piece[12];
            std::size_t length = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const char c = run[pos + i];
                if (c == ' ') {
                    piece[length++] = '_';
                } else if (q_escapes_.test(Byte(c))) {
                    piece[length++] = '=';
                    piece[length++] = kHexDigits[Byte(c) >> 4];
                    piece[length++] = kHexDigits[Byte(c) & 0x0F];
                } else {
                    piece[length++] = c;
                }
            }
            MakeRoom(length);
            Put(piece, length);
            pos += n;
        }
    }

    // The Q form of a piece of text (RFC 2047 section 4.2).
    std::string QEncoded(const std::string& piece) const {
        std::string out;
        for (char c : piece) {
            if (c == ' ') {
                out += '_';
            } else if (q_escapes_.test(Byte(c))) {
                out += '=';
                out += kHexDigits[Byte(c) >> 4];
                out += kHexDigits[Byte(c) & 0x0F];
            } else {
                out += c;
            }
        }
        return out;
    }

    // The base64 form of a piece of text.
    static std::string BEncoded(const std::string& piece) {
        std::string out;
        for (std::size_t i = 0; i < piece.size(); i += 3) {
            const std::size_t n = piece.size() - i < 3 ? piece.size() - i : 3;
            std::uint32_t group = Byte(piece[i]) << 16;
            if (n > 1) group |= Byte(piece[i + 1]) << 8;
            if (n > 2) group |= Byte(piece[i + 2]);
            out += kBase64Alphabet[(group >> 18) & 0x3F];
            out += kBase64Alphabet[(group >> 12) & 0x3F];
            out += n > 1 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
            out += n > 2 ? kBase64Alphabet[group & 0x3F] : '=';
        }
        return out;
    }

    // The characters a piece of text takes in this word's encoding.
    std::size_t EncodedLength(const std::string& piece) const {
        return q_ ? QEncoded(piece).size() : (piece.size() + 2) / 3 * 4;
    }

    // Multi-byte text in pieces of whole characters, one piece per word
    // (base64, or Q for ISO-2022-JP). With to_jis each piece is converted to
    // ISO-2022-JP on its own, so the word starts and ends in ASCII state and
    // can be read alone (RFC 2047 section 5, RFC 1468).
    void WriteWholeCharacters(const std::string& run, bool to_jis) {
        std::size_t start = 0;
        while (start < run.size()) {
            const std::size_t room = limit_ > counter_ ? limit_ - counter_ : 0;
            std::size_t end = start;
            std::string converted;  // to_jis only: the piece as it will be written
            while (end < run.size()) {
                const std::size_t next = end + CharacterLength(run, end);
                std::string longer;
                if (to_jis) longer = Utf8ToIso2022Jp(run.substr(start, next - start));
                if (EncodedLength(to_jis ? longer : run.substr(start, next - start)) > room) break;
                converted = std::move(longer);
                end = next;
            }
            if (end == start) {
                const std::size_t next = start + CharacterLength(run, start);
                if (to_jis && Utf8ToIso2022Jp(run.substr(start, next - start)).empty()) {
                    start = next;  // converts to nothing: no word of its own
                    continue;
                }
                if (!empty_) {
                    BreakWord();
                    empty_ = true;
                    continue;
                }
                end = start + CharacterLength(run, start);
                if (to_jis) converted = Utf8ToIso2022Jp(run.substr(start, end - start));
            }
            // Whole: the piece was sized to the word, and a cut would split a
            // character (or, when one character alone is more than the room, its
            // shift sequences).
            const std::string piece = to_jis ? converted : run.substr(start, end - start);
            const std::string encoded = q_ ? QEncoded(piece) : BEncoded(piece);
            if (!encoded.empty()) Put(encoded.data(), encoded.size());
            start = end;
        }
    }

    void WriteB(const std::string& run) {
        for (std::size_t i = 0; i < run.size(); i += 3) {
            std::size_t n = run.size() - i < 3 ? run.size() - i : 3;
            std::uint32_t group = Byte(run[i]) << 16;
            if (n > 1) group |= Byte(run[i + 1]) << 8;
            if (n > 2) group |= Byte(run[i + 2]);
            char piece[4] = {kBase64Alphabet[(group >> 18) & 0x3F], kBase64Alphabet[(group >> 12) & 0x3F],
                             n > 1 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=',
                             n > 2 ? kBase64Alphabet[group & 0x3F] : '='};
            MakeRoom(4);
            Put(piece, 4);
        }
    }

    std::string& out_;
    bool iso2022jp_;
    const std::string begin_;
    const bool q_;
    const bool utf8_;
    const bool double_byte_;
    const ByteSet& q_escapes_;
    std::size_t limit_ = kEncodedWordLimit;
    std::size_t counter_ = 0;
    bool empty_ = true;
};

// ---------------------------------------------------------------------------
// Half-width katakana (JIS X 0201, 0xA1..0xDF) to JIS X 0208

struct KatakanaRow {
    std::uint16_t full;    // full-width form
    std::uint16_t voiced;  // form with the voiced sound mark, 0 when none
};

constexpr unsigned char kFirstKatakana = 0xA1;
constexpr unsigned char kLastKatakana = 0xDF;
constexpr unsigned char kVoicedMark = 0xDE;
constexpr unsigned char kSemiVoicedMark = 0xDF;

const KatakanaRow kKatakana[kLastKatakana - kFirstKatakana + 1] = {
    {0x2123, 0},       // A1 ideographic full stop
    {0x2156, 0},       // A2 opening corner bracket
    {0x2157, 0},       // A3 closing corner bracket
    {0x2122, 0},       // A4 ideographic comma
    {0x2126, 0},       // A5 middle dot
    {0x2572, 0},       // A6 wo
    {0x2521, 0},       // A7 small a
    {0x2523, 0},       // A8 small i
    {0x2525, 0},       // A9 small u
    {0x2527, 0},       // AA small e
    {0x2529, 0},       // AB small o
    {0x2563, 0},       // AC small ya
    {0x2565, 0},       // AD small yu
    {0x2567, 0},       // AE small yo
    {0x2543, 0},       // AF small tsu
    {0x213C, 0},       // B0 prolonged sound mark
    {0x2522, 0},       // B1 a
    {0x2524, 0},       // B2 i
    {0x2526, 0x2574},  // B3 u, vu
    {0x2528, 0},       // B4 e
    {0x252A, 0},       // B5 o
    {0x252B, 0x252C},  // B6 ka, ga
    {0x252D, 0x252E},  // B7 ki, gi
    {0x252F, 0x2530},  // B8 ku, gu
    {0x2531, 0x2532},  // B9 ke, ge
    {0x2533, 0x2534},  // BA ko, go
    {0x2535, 0x2536},  // BB sa, za
    {0x2537, 0x2538},  // BC shi, ji
    {0x2539, 0x253A},  // BD su, zu
    {0x253B, 0x253C},  // BE se, ze
    {0x253D, 0x253E},  // BF so, zo
    {0x253F, 0x2540},  // C0 ta, da
    {0x2541, 0x2542},  // C1 chi, di
    {0x2544, 0x2545},  // C2 tsu, du
    {0x2546, 0x2547},  // C3 te, de
    {0x2548, 0x2549},  // C4 to, do
    {0x254A, 0},       // C5 na
    {0x254B, 0},       // C6 ni
    {0x254C, 0},       // C7 nu
    {0x254D, 0},       // C8 ne
    {0x254E, 0},       // C9 no
    {0x254F, 0x2550},  // CA ha, ba (pa 0x2551)
    {0x2552, 0x2553},  // CB hi, bi (pi 0x2554)
    {0x2555, 0x2556},  // CC fu, bu (pu 0x2557)
    {0x2558, 0x2559},  // CD he, be (pe 0x255A)
    {0x255B, 0x255C},  // CE ho, bo (po 0x255D)
    {0x255E, 0},       // CF ma
    {0x255F, 0},       // D0 mi
    {0x2560, 0},       // D1 mu
    {0x2561, 0},       // D2 me
    {0x2562, 0},       // D3 mo
    {0x2564, 0},       // D4 ya
    {0x2566, 0},       // D5 yu
    {0x2568, 0},       // D6 yo
    {0x2569, 0},       // D7 ra
    {0x256A, 0},       // D8 ri
    {0x256B, 0},       // D9 ru
    {0x256C, 0},       // DA re
    {0x256D, 0},       // DB ro
    {0x256F, 0},       // DC wa
    {0x2573, 0},       // DD n
    {0x212B, 0},       // DE voiced sound mark
    {0x212C, 0},       // DF semi-voiced sound mark
};

// The ha row: its voiced forms take the semi-voiced mark too (code + 1).
bool HasSemiVoicedForm(std::uint16_t voiced) {
    return voiced == 0x2550 || voiced == 0x2553 || voiced == 0x2556 || voiced == 0x2559 || voiced == 0x255C;
}

const char kEnterTwoByte[] = "\x1B$B";
const char kLeaveTwoByte[] = "\x1B(B";

}  // namespace

std::string EncodeHeaderText(const std::string& text, const std::string& specials, char header_encoding,
                             HeaderTransfer transfer, const std::string& char_set,
                             std::size_t first_word_limit) {
    const std::string t = FoldLineBreaks(text);
    const bool iso2022jp = transfer == HeaderTransfer::kIso2022Jp;
    if (header_encoding == '8') return iso2022jp ? Utf8ToIso2022Jp(t) : t;

    ByteSet must_encode;
    for (int b = 0; b < 32; ++b) must_encode.set(b);
    for (int b = 127; b < 256; ++b) must_encode.set(b);
    for (char c : specials) must_encode.set(Byte(c));
    ByteSet q_escapes = must_encode;
    // A comma would let the folder cut an encoded word in two.
    for (char c : std::string("=?_,")) q_escapes.set(Byte(c));

    std::string result;
    EncodedWordWriter writer(result, header_encoding, char_set, q_escapes, iso2022jp);

    // Each word is a run of whitespace followed by a run of other bytes.
    bool run_open = false;
    std::size_t run_start = 0;
    std::size_t pos = 0;
    while (pos < t.size()) {
        const std::size_t space_start = pos;
        while (pos < t.size() && IsWordSpace(t[pos])) ++pos;
        const std::size_t word_start = pos;
        bool needs_encoding = false;
        while (pos < t.size() && !IsWordSpace(t[pos])) {
            if (must_encode.test(Byte(t[pos]))) needs_encoding = true;
            ++pos;
        }
        // A word that could read as an encoded word is shown as typed only
        // when encoded itself (RFC 2047 section 6.2).
        if (LooksEncoded(std::string_view(t).substr(word_start, pos - word_start))) needs_encoding = true;
        if (pos - word_start > kLongestPlainWord) needs_encoding = true;

        if (needs_encoding) {
            if (!run_open) {
                if (word_start == 0) writer.LimitNextWord(first_word_limit);
                result.append(t, space_start, word_start - space_start);
                run_start = word_start;
                run_open = true;
            }
        } else {
            if (run_open) {
                writer.Write(t.substr(run_start, space_start - run_start));
                run_open = false;
            }
            result.append(t, space_start, pos - space_start);
        }
    }
    if (run_open) writer.Write(t.substr(run_start));
    return result;
}

std::string FormatAddressHeader(const EmailAddress& item, char header_encoding, HeaderTransfer transfer,
                                const std::string& char_set, std::size_t first_word_limit,
                                bool utf8_addresses) {
    const std::string folded = FoldLineBreaks(item.address);
    const std::string address = utf8_addresses ? folded : WithAsciiDomain(folded);
    const std::string& name = item.name;
    if (name.empty()) return address;

    bool plain = true;
    for (char c : name) {
        if (IsControlOr8Bit(c)) plain = false;
    }
    std::string name_text;
    if (plain) name_text = QuotedString(name);
    // A plain name stays one quoted string, which the folder breaks at its
    // blanks when it must. Bare, its words could read as encoded words; so a
    // name with a run too long for any line is encoded whole instead. Some
    // readers decode encoded words even inside quotes: a name holding one is
    // written with that word encoded, so it shows as typed everywhere.
    const bool unbroken = LongestRun(name) > kLongestPlainWord;
    if (!plain || LooksEncoded(name) || unbroken) {
        name_text = EncodeHeaderText(name, plain && unbroken ? kEveryPrintable : kRfc822Specials,
                                     header_encoding, transfer, char_set, first_word_limit);
    }
    return name_text + " <" + address + ">";
}

std::string FormatAddressListHeader(const std::vector<EmailAddress>& list, char header_encoding,
                                    HeaderTransfer transfer, const std::string& char_set,
                                    std::size_t first_word_limit, bool utf8_addresses) {
    std::string result;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) result += ", ";
        result += FormatAddressHeader(list[i], header_encoding, transfer, char_set,
                                      i == 0 ? first_word_limit : kMaxEncodedWord, utf8_addresses);
    }
    return result;
}

std::string ConvertToIso2022Jp(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    bool two_byte = false;
    auto enter_two_byte = [&] {
        if (!two_byte) {
            out += kEnterTwoByte;
            two_byte = true;
        }
    };
    auto put_code = [&](unsigned code) {
        out += static_cast<char>(code >> 8);
        out += static_cast<char>(code & 0xFF);
    };

    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = Byte(text[i]);
        if (b < 0x80) {
            if (two_byte) {
                out += kLeaveTwoByte;
                two_byte = false;
            }
            out += static_cast<char>(b);
            ++i;
        } else if (b == 0x80 || b == 0xA0 || b >= 0xFD) {
            ++i;  // not a character of Shift_JIS
        } else if (b >= 0xF0) {
            i += 2;  // user-defined area: no JIS X 0208 code
        } else if (b >= kFirstKatakana && b <= kLastKatakana) {
            enter_two_byte();
            const KatakanaRow& row = kKatakana[b - kFirstKatakana];
            unsigned code = row.full;
            ++i;
            if (i < n && Byte(text[i]) == kVoicedMark && row.voiced != 0) {
                code = row.voiced;
                ++i;
            } else if (i < n && Byte(text[i]) == kSemiVoicedMark && HasSemiVoicedForm(row.voiced)) {
                code = row.voiced + 1u;
                ++i;
            }
            put_code(code);
        } else {
            // Lead byte 0x81..0x9F or 0xE0..0xEF.
            if (i + 1 < n) {
                const unsigned char trail = Byte(text[i + 1]);
                const bool valid_trail = (trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC);
                if (valid_trail) {
                    enter_two_byte();
                    unsigned first = b <= 0x9F ? 2u * (b - 0x70u) - 1u : 2u * (b - 0xB0u) - 1u;
                    unsigned second;
                    if (trail >= 0x9F) {
                        ++first;
                        second = trail - 0x7Eu;
                    } else if (trail >= 0x80) {
                        second = trail - 0x20u;
                    } else {
                        second = trail - 0x1Fu;
                    }
                    put_code((first << 8) | second);
                }
            }
            i += 2;
        }
    }
    if (two_byte) out += kLeaveTwoByte;
    return out;
}

std::string Utf8ToIso2022Jp(const std::string& text) {
    // Non-ASCII runs go to Shift_JIS (CP932) through iconv, a character
    // without a code there is left out; ConvertToIso2022Jp does the rest.
    iconv_t cd = ::iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return ConvertToIso2022Jp(text);
    std::string sjis;
    sjis.reserve(text.size());
    char buffer[256];
    std::size_t i = 0;
    while (i < text.size()) {
        if (Byte(text[i]) < 0x80) {
            sjis += text[i++];
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && Byte(text[j]) >= 0x80) ++j;
        char* in = const_cast<char*>(text.data() + i);
        std::size_t in_left = j - i;
        while (in_left > 0) {
            char* out = buffer;
            std::size_t out_left = sizeof buffer;
            const std::size_t rc = ::iconv(cd, &in, &in_left, &out, &out_left);
            sjis.append(buffer, static_cast<std::size_t>(out - buffer));
            if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
                // Skip the byte that cannot be converted and go on.
                ++in;
                --in_left;
                ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
            }
        }
        i = j;
    }
    ::iconv_close(cd);
    return ConvertToIso2022Jp(sjis);
}

}  // namespace smtpclt::mime
