/*
 * Decodes UTF-8 one character at a time, treating any byte that does not begin a well-formed
 * sequence as one Latin-1 character, and uses that same decoding both to test whether a text fits
 * ISO-8859-1 and to convert it.
 */
#include "app/TextCharset.h"

#include <cstdint>

namespace smtpclt::app {

namespace text_charset {

char32_t DecodeAt(std::string_view s, std::size_t pos, std::size_t& length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    length = 1;
    if (b0 < 0x80) return b0;
    std::size_t need;
    char32_t cp;
    char32_t minimum;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, cp = b0 & 0x1Fu, minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, cp = b0 & 0x0Fu, minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, cp = b0 & 0x07u, minimum = 0x10000;
    } else {
        return b0;
    }
    // The last continuation byte must lie inside the text: a two-byte lead at pos 4 of a 5-byte
    // text falls back to the lone byte.
    if (pos + need >= s.size()) return b0;
    for (std::size_t i = 1; i <= need; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return b0;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogates; E0 80 80 decodes to 0, below
    // 0x800, so E0 stands alone.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return b0;
    length = need + 1;
    return cp;
}

bool FitsLatin1(const std::string& utf8) {
    for (std::size_t pos = 0, length = 0; pos < utf8.size(); pos += length)
        if (DecodeAt(utf8, pos, length) > 0xFF) return false;
    return true;
}

std::string ToLatin1(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0, length = 0; pos < utf8.size(); pos += length)
        out += static_cast<char>(DecodeAt(utf8, pos, length) & 0xFF);
    return out;
}

}  // namespace text_charset

}  // namespace smtpclt::app
