// Header words (RFC 2047) for every charset and encoding a message can be
// written with: EncodeHeaderText with Q, B and '8' in ISO-8859-1, UTF-8 and
// the locales' charsets (mime/Charset), ISO-2022-JP converted from UTF-8.
// Decoding the encoded words gives the text back.
//
// Input: a settings byte (charset, encoding, specials, room of the first
// word), then the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/FuzzSupport.h"
#include "mime/Charset.h"
#include "mime/HeaderWords.h"
#include "platform/Locale.h"

namespace {

using smtpclt::fuzz::BlanksForBreaks;
using smtpclt::fuzz::FuzzInput;
using smtpclt::fuzz::HexValue;
using smtpclt::fuzz::IsFoldedHeaderText;
using smtpclt::fuzz::StrictBase64;
using smtpclt::mime::Charset;
using smtpclt::mime::HeaderTransfer;
using smtpclt::platform::Locale;

// The charsets of mime::Charset: its two own ones and those of the locales.
Charset CharsetAt(std::size_t index) {
    switch (index) {
        case 0:
            return Charset::Latin1();
        case 1:
            return Charset::Utf8();
        case 2:
            return Charset::ForLocale(Locale::FromName("zh_CN.UTF-8"));
        case 3:
            return Charset::ForLocale(Locale::FromName("zh_TW.UTF-8"));
        case 4:
            return Charset::ForLocale(Locale::FromName("ja_JP.UTF-8"));
        default:
            return Charset::ForLocale(Locale::FromName("ko_KR.UTF-8"));
    }
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct EncodedWord {
    std::string charset;
    char encoding = 0;
    std::string text;
};

// "=?charset?e?text?=" taken apart, when the token is one.
std::optional<EncodedWord> ParseWord(std::string_view token) {
    if (token.size() < 8 || token.substr(0, 2) != "=?" || token.substr(token.size() - 2) != "?=")
        return std::nullopt;
    const std::string_view inner = token.substr(2, token.size() - 4);
    const std::size_t q1 = inner.find('?');
    if (q1 == std::string_view::npos || q1 == 0 || q1 + 2 >= inner.size() || inner[q1 + 2] != '?')
        return std::nullopt;
    const std::string_view text = inner.substr(q1 + 3);
    if (text.find('?') != std::string_view::npos) return std::nullopt;
    return EncodedWord{std::string(inner.substr(0, q1)), inner[q1 + 1], std::string(text)};
}

std::optional<std::string> DecodeWord(const EncodedWord& word) {
    if (word.encoding == 'B' || word.encoding == 'b') return StrictBase64(word.text);
    std::string out;
    for (std::size_t i = 0; i < word.text.size(); ++i) {
        const char c = word.text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=') {
            if (i + 2 >= word.text.size() || HexValue(word.text[i + 1]) < 0 || HexValue(word.text[i + 2]) < 0)
                return std::nullopt;
            out += static_cast<char>(HexValue(word.text[i + 1]) * 16 + HexValue(word.text[i + 2]));
            i += 2;
        } else {
            // RFC 2047 section 5 (3): what a Q word may hold as it is.
            FUZZ_CHECK(c > 32 && c < 127 && c != '?');
            out += c;
        }
    }
    return out;
}

// ISO-2022-JP text that starts in ASCII must end in it (RFC 1468), and is 7-bit.
bool EndsInAscii(const std::string& jis) {
    bool ascii = true;
    for (std::size_t i = 0; i < jis.size(); ++i) {
        if (static_cast<unsigned char>(jis[i]) >= 0x80) return false;
        if (jis.compare(i, 3, "\x1B$B") == 0) ascii = false;
        if (jis.compare(i, 3, "\x1B(B") == 0) ascii = true;
    }
    return ascii;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t settings = in.Byte();
    const Charset charset = CharsetAt(settings % 6);
    constexpr char kEncodings[] = {'Q', 'B', '8'};
    const char encoding = kEncodings[(settings / 6) % 3];
    const std::string specials = (settings & 0x40) != 0 ? smtpclt::mime::kRfc822Specials : std::string();
    const std::size_t first_room = smtpclt::mime::FirstWordRoom(in.Pick(64));
    const std::string text = in.Rest();
    const bool jis = charset.transfer == HeaderTransfer::kIso2022Jp;

    const std::string value = smtpclt::mime::EncodeHeaderText(text, specials, encoding, charset.transfer,
                                                              charset.header_name, first_room);
    FUZZ_CHECK(IsFoldedHeaderText(value));
    const std::string expected = BlanksForBreaks(text);
    if (encoding == '8') {
        if (!jis) FUZZ_CHECK(value == expected);
        return 0;
    }

    // Decode: encoded words give their bytes, the blanks between two of
    // them go, everything else stands as it is.
    std::string decoded;
    std::string pending_space;
    bool after_word = false;
    bool first_word = true;
    std::size_t pos = 0;
    while (pos < value.size()) {
        if (IsSpace(value[pos])) {
            const std::size_t start = pos;
            while (pos < value.size() && IsSpace(value[pos])) ++pos;
            pending_space = value.substr(start, pos - start);
            continue;
        }
        const std::size_t start = pos;
        while (pos < value.size() && !IsSpace(value[pos])) ++pos;
        const std::string token = value.substr(start, pos - start);
        const std::optional<EncodedWord> word = ParseWord(token);
        if (word) {
            FUZZ_CHECK(word->charset == charset.header_name);
            FUZZ_CHECK(word->encoding == encoding);
            FUZZ_CHECK(token.size() <= smtpclt::mime::kMaxEncodedWord);
            // The first word shares its line with the field name; one
            // character always goes in, however little the room.
            if (start == 0 && first_word)
                FUZZ_CHECK(token.size() <= std::max<std::size_t>(first_room, 12 + word->charset.size() + 16));
            first_word = false;
            const std::optional<std::string> bytes = DecodeWord(*word);
            FUZZ_CHECK(bytes.has_value());
            // (A text that holds ESC itself can switch the state on its own.)
            if (jis && text.find('\x1B') == std::string::npos) FUZZ_CHECK(EndsInAscii(*bytes));
            if (!after_word) decoded += pending_space;
            decoded += *bytes;
            after_word = true;
        } else {
            decoded += pending_space + token;
            after_word = false;
        }
        pending_space.clear();
    }
    decoded += pending_space;
    if (!jis) FUZZ_CHECK(decoded == expected);
    return 0;
}
