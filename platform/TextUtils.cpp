/*
 * Byte-level text helpers: trimming, ASCII case mapping, cutting input at a delimiter, line-break
 * checks, making outside text printable and formatting sizes. PrintableText walks the text byte by
 * byte, escaping control bytes with AppendEscape and using Utf8Length to pass whole valid UTF-8
 * sequences through unchanged, except the two-byte forms of the C1 controls. Case mapping never
 * changes a string's length, which TakeUntil relies on when it searches an upper-cased copy.
 */
#include "platform/TextUtils.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace smtpclt::platform {

namespace {
// Codes 0 to 32 cover space and every C0 control, so tabs and line ends are trimmed too.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
}  // namespace

std::string TrimLeft(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && IsTrimmed(s[i])) ++i;
    return s.substr(i);
}

std::string TrimRight(const std::string& s) {
    std::size_t n = s.size();
    while (n > 0 && IsTrimmed(s[n - 1])) --n;
    return s.substr(0, n);
}

// An all-blank string trims to empty.
std::string Trim(const std::string& s) { return TrimLeft(TrimRight(s)); }

std::string UpperCase(const std::string& s) {
    std::string r = s;
    std::transform(r.begin(), r.end(), r.begin(), Upper);
    return r;
}

std::string LowerCase(const std::string& s) {
    std::string r = s;
    std::transform(r.begin(), r.end(), r.begin(), Lower);
    return r;
}

// Compares upper-cased copies, so only ASCII letters match across case; bytes above 127 must be
// equal.
bool SameText(const std::string& a, const std::string& b) { return UpperCase(a) == UpperCase(b); }

std::string TakeUntil(std::string& input, const std::string& delimiter, bool remove, bool case_sensitive) {
    // An empty delimiter counts as not found, so all of input is returned. Upper-casing keeps
    // lengths, so an index found in the copy is valid in input.
    const std::size_t p = delimiter.empty() ? std::string::npos
                          : case_sensitive  ? input.find(delimiter)
                                            : UpperCase(input).find(UpperCase(delimiter));
    std::string head;
    if (p == std::string::npos) {
        head = input;
        if (remove) input.clear();
    } else {
        head = input.substr(0, p);
        // Example: input a:b:c with delimiter : gives a and leaves b:c.
        if (remove) input.erase(0, p + delimiter.size());
    }
    return head;
}

bool HasLineBreakOrNul(std::string_view text) {
    // The explicit length of 3 keeps the NUL in the set; a plain string literal would stop at it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

namespace {

// The length of the valid UTF-8 sequence at text[i] (RFC 3629 section 4),
// 0 when there is none.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    std::size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Lead bytes 0xC0 and 0xC1 could only give overlong forms, so two-byte leads start at 0xC2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut short by the end of text counts as invalid, so no byte past the end is read.
    if (i + length > text.size()) return 0;
    // Only the second byte has a narrowed range; example: E0 80 80 fails because 0x80 is below the
    // 0xA0 limit.
    if (at(i + 1) < low || at(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return length;
}

void AppendEscape(std::string& out, const char* form, unsigned value) {
    static const char kHex[] = "0123456789ABCDEF";
    out += form;
    // Two upper-case hex digits follow the form: value 0x1B with form \x gives \x1B.
    out += kHex[(value >> 4) & 0xF];
    out += kHex[value & 0xF];
}

}  // namespace

std::string PrintableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes 0x80 to 0x9F can never start valid UTF-8, so they are escaped as raw bytes.
        if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F)) {
            AppendEscape(out, "\\x", byte);
            ++i;
            continue;
        }
        if (byte < 0x80) {
            out += text[i++];
            continue;
        }
        const std::size_t length = Utf8Length(text, i);
        if (length == 0) {
            out += text[i++];  // a stray byte above 0x9F moves no cursor
            continue;
        }
        // U+0080 to U+009F are C2 80 to C2 9F.
        if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            AppendEscape(out, "\\u00", static_cast<unsigned char>(text[i + 1]));
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::string SizeText(std::int64_t bytes) {
    constexpr double kKiB = 1024.0;
    char text[48];
    // Thresholds are powers of 1024: 1536 gives 1.5 KiB, 1048576 gives 1.0 MiB, 900 gives 900
    // bytes; a negative size falls to the bytes form.
    if (bytes >= 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (kKiB * kKiB));
    else if (bytes >= 1024)
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / kKiB);
    else
        std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(bytes));
    return text;
}

}  // namespace smtpclt::platform
