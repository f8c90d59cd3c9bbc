/*
 * Turns an attached file name into header text: the bare file name, and the lines of a name
 * parameter. The name is quoted when it is printable ASCII. Otherwise it is percent-encoded per
 * RFC 2231, labelled utf-8 or the fallback charset according to its UTF-8 validity. A long encoded
 * name is split into numbered continuation lines of at most 54 encoded characters, and no line
 * ever splits an escape.
 */
#include "mime/AttachmentName.h"

#include <cstdint>

#include "mime/QuotedString.h"

namespace smtpclt::mime {

namespace {

const std::string kIndent(8, ' ');
// Longest encoded piece of one RFC 2231 line, so the lines stay near 78 columns.
constexpr std::size_t kPieceLength = 54;
const char kHex[] = "0123456789ABCDEF";

bool IsPlainAscii(const std::string& s) {
    // Tab and DEL count as not plain, so either one pushes the name into the RFC 2231 form.
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// RFC 2231 attribute-char: kept as they are; everything else is %XX.
bool IsAttributeChar(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '&':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

// The %XX pieces of the name; one entry per source byte so lines never cut one.
std::vector<std::string> PercentPieces(const std::string& name) {
    std::vector<std::string> pieces;
    pieces.reserve(name.size());
    for (unsigned char c : name) {
        if (IsAttributeChar(c)) {
            pieces.emplace_back(1, static_cast<char>(c));
        } else {
            // The high nibble comes first, then the low: a space (0x20) gives "%20", and byte 0xE9
            // gives "%E9".
            pieces.push_back({'%', kHex[c >> 4], kHex[c & 15]});
        }
    }
    return pieces;
}

}  // namespace

std::string AttachmentFileName(const std::string& attached_name) {
    // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    std::string name = attached_name.substr(attached_name.rfind('/') + 1);
    for (char& c : name)
        if (c == '\r' || c == '\n') c = '_';
    return name;
}

bool IsValidUtf8(const std::string& bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto d = static_cast<unsigned char>(bytes[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static const std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        // kMin rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so it fails.
        // Surrogates and values past 0x10FFFF fail too.
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

std::vector<std::string> FormatNameParameter(const std::string& parameter, const std::string& name,
                                             const std::string& fallback_charset) {
    if (IsPlainAscii(name)) {
        return {kIndent + parameter + "=" + QuotedString(name)};
    }
    // A name that is not valid UTF-8 is taken to be in the fallback charset.
    const std::string charset = IsValidUtf8(name)          ? "utf-8"
                                : fallback_charset.empty() ? "iso-8859-1"
                                                           : fallback_charset;
    const std::vector<std::string> pieces = PercentPieces(name);
    std::string whole;
    for (const auto& p : pieces) whole += p;
    // This is the short form: "é.txt" in UTF-8 gives name*=utf-8''%C3%A9.txt.
    if (whole.size() <= kPieceLength) return {kIndent + parameter + "*=" + charset + "''" + whole};

    // Continuations: only the first piece names the charset.
    std::vector<std::string> lines;
    std::string piece;
    auto flush = [&] {
        std::string line = kIndent + parameter + "*" + std::to_string(lines.size()) + "*=";
        if (lines.empty()) line += charset + "''";
        lines.push_back(line + piece);
        piece.clear();
    };
    for (const auto& p : pieces) {
        // Pieces stay whole. With 20 escaped bytes (60 characters), the first line takes 18
        // pieces, or 54 characters, and the second line takes the last 2.
        if (piece.size() + p.size() > kPieceLength) flush();
        piece += p;
    }
    if (!piece.empty()) flush();
    // Every line but the last ends with ";" because each line is a separate parameter of the same
    // header.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) lines[i] += ";";
    return lines;
}

}  // namespace smtpclt::mime
