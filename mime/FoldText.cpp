#include "mime/FoldText.h"

#include "platform/TextUtils.h"

namespace smtpclt::mime {

using platform::SameText;

namespace {

// The most a header line may hold (RFC 5322 section 2.1.1).
constexpr long long kMaxLineLength = 998;

bool IsEncodedWordChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && c != '?';
}

// Last position (1-based) of the encoded word "=?charset?letter?text?=" that
// starts at pos, or 0 when none starts there.
std::size_t EncodedWordEnd(const std::string& text, std::size_t pos) {
    std::size_t i = pos - 1;  // 0-based
    if (text.compare(i, 2, "=?") != 0) return 0;
    i += 2;
    for (int field = 0; field < 2; ++field) {  // charset, then the letter
        const std::size_t start = i;
        while (i < text.size() && IsEncodedWordChar(text[i])) ++i;
        if (i == start || i >= text.size() || text[i] != '?') return 0;
        ++i;
    }
    while (i < text.size() && IsEncodedWordChar(text[i])) ++i;
    if (text.compare(i, 2, "?=") != 0) return 0;
    return i + 2;
}

}  // namespace

std::string FoldText(const std::string& text, const std::string& break_string, const std::string& break_chars,
                     int width) {
    // Positions are 1-based, as the scan below counts them.
    const std::size_t l = text.size();
    const std::size_t bl = break_string.size();
    auto at = [&](std::size_t p) { return text[p - 1]; };
    auto is_break_char = [&](char c) { return break_chars.find(c) != std::string::npos; };
    auto is_blank = [](char c) { return c == ' ' || c == '\t'; };

    long long col = 1;
    std::size_t pos = 1, s = 1, b = 0;
    // The start of the last run of blanks inside quotes: where a line that
    // would pass the limit breaks, as a last resort.
    std::size_t quoted_b = 0;
    bool quoted = false, existing = false;
    // An encoded word is one unit: its commas are no breaks and a double
    // quote in it (Q keeps them) opens no quoted string.
    std::size_t word_end = 0;
    std::string result;

    while (pos <= l) {
        const char c = at(pos);
        if (pos > word_end && c == '=') word_end = EncodedWordEnd(text, pos);
        if (pos <= word_end) {
            // plain text
        } else if (!quoted && is_blank(c) && pos >= 3 && at(pos - 2) == '\r' && at(pos - 1) == '\n') {
            // CR LF and a blank or TAB is a line break already made, like the break string.
            existing = true;
            b = pos;
        } else if (bl > 0 && c == break_string[0]) {
            if (!quoted) {
                existing = pos + bl - 1 <= l && SameText(text.substr(pos - 1, bl), break_string);
                if (existing) {
                    pos += bl - 1;
                    b = pos;
                }
            }
        } else if (is_break_char(c)) {
            if (!quoted) b = pos;
        } else if (quoted && c == '\\' && pos < l) {
            // A quoted pair: the next byte is text, even a quote.
            ++pos;
            ++col;
        } else if (c == '"') {
            quoted = !quoted;
        }
        if (quoted && is_blank(c) && pos >= 3 && at(pos - 2) == '\r' && at(pos - 1) == '\n') {
            // A line break already made inside quotes: the column starts
            // again, and a break put here would leave an empty line.
            result.append(text, s - 1, pos - s);
            s = pos;
            col = 1;
            quoted_b = 0;
            b = 0;
        }
        if (quoted && is_blank(c) && pos > s && !is_blank(at(pos - 1))) quoted_b = pos;
        ++pos;
        ++col;

        if (quoted && col > kMaxLineLength && quoted_b > s) {
            // CR LF goes in before the blanks, which then open the next line:
            // unfolding gives the quoted text back unchanged.
            result.append(text, s - 1, quoted_b - s);
            result += "\r\n";
            s = quoted_b;
            col = static_cast<long long>(pos) - static_cast<long long>(s) + 1;
            quoted_b = 0;
            b = 0;
            continue;
        }

        if (!quoted && (existing || (col > width && b > s))) {
            col = static_cast<long long>(pos) - static_cast<long long>(b);
            result.append(text, s - 1, b - s + 1);
            if (c != '"' || pos - 1 <= word_end) {
                while (pos <= l && pos > word_end &&
                       (is_break_char(at(pos)) || at(pos) == '\r' || at(pos) == '\n'))
                    ++pos;
            }
            // Only blanks up to a line break in the text: that break ends the
            // line, another one would leave a blank line.
            std::size_t next = b + 1;
            while (next <= l && is_blank(at(next))) ++next;
            const bool break_follows = next < l && at(next) == '\r' && at(next + 1) == '\n';
            if (!existing && pos < l && !break_follows) result += break_string;
            ++b;
            s = b;
            existing = false;
        }
    }
    if (s <= l) result.append(text, s - 1);
    return result;
}

}  // namespace smtpclt::mime
