#include "mime/FoldText.h"

#include <optional>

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

// The end (one past its last byte) of the encoded word
// "=?charset?letter?text?=" that starts at start, or 0 when none starts there.
std::size_t EncodedWordEnd(const std::string& text, std::size_t start) {
    if (text.compare(start, 2, "=?") != 0) return 0;
    std::size_t i = start + 2;
    for (int field = 0; field < 2; ++field) {  // charset, then the letter
        const std::size_t field_start = i;
        while (i < text.size() && IsEncodedWordChar(text[i])) ++i;
        if (i == field_start || i >= text.size() || text[i] != '?') return 0;
        ++i;
    }
    while (i < text.size() && IsEncodedWordChar(text[i])) ++i;
    if (text.compare(i, 2, "?=") != 0) return 0;
    return i + 2;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Whether a blank at index i opens a line already broken: CR LF right before it.
bool FollowsLineBreak(const std::string& text, std::size_t i) {
    return i >= 2 && text[i - 2] == '\r' && text[i - 1] == '\n';
}

}  // namespace

std::string FoldText(const std::string& text, const std::string& break_string, const std::string& break_chars,
                     int width) {
    const std::size_t size = text.size();
    const std::size_t break_size = break_string.size();
    auto is_break_char = [&](char c) { return break_chars.find(c) != std::string::npos; };

    std::string result;
    // text[line_start, i) is the current line not yet copied to result;
    // line_length counts its bytes as the folding sees them.
    std::size_t i = 0;
    std::size_t line_start = 0;
    long long line_length = 0;
    // The last break character (or the last byte of a break already made)
    // seen; a line is broken after it.
    std::optional<std::size_t> last_break;
    // The start of the last run of blanks inside quotes: where a line that
    // would pass the limit breaks, as a last resort.
    std::optional<std::size_t> quoted_blanks;
    bool quoted = false;
    bool existing = false;
    // An encoded word is one unit: its commas are no breaks and a double
    // quote in it (Q keeps them) opens no quoted string. It ends before word_end.
    std::size_t word_end = 0;
    auto after_line_start = [&](const std::optional<std::size_t>& at) { return at && *at > line_start; };

    while (i < size) {
        const char c = text[i];
        if (i >= word_end && c == '=') word_end = EncodedWordEnd(text, i);
        if (i < word_end) {
            // plain text
        } else if (!quoted && IsBlank(c) && FollowsLineBreak(text, i)) {
            // CR LF and a blank or TAB is a line break already made, like the break string.
            existing = true;
            last_break = i;
        } else if (break_size > 0 && c == break_string[0]) {
            if (!quoted) {
                existing = i + break_size <= size && SameText(text.substr(i, break_size), break_string);
                if (existing) {
                    i += break_size - 1;
                    last_break = i;
                }
            }
        } else if (is_break_char(c)) {
            if (!quoted) last_break = i;
        } else if (quoted && c == '\\' && i + 1 < size) {
            // A quoted pair: the next byte is text, even a quote.
            ++i;
            ++line_length;
        } else if (c == '"') {
            quoted = !quoted;
        }
        if (quoted && IsBlank(c) && FollowsLineBreak(text, i)) {
            // A line break already made inside quotes: the line starts
            // again, and a break put here would leave an empty line.
            result.append(text, line_start, i - line_start);
            line_start = i;
            line_length = 0;
            quoted_blanks.reset();
            last_break.reset();
        }
        if (quoted && IsBlank(c) && i > line_start && !IsBlank(text[i - 1])) quoted_blanks = i;
        ++i;
        ++line_length;

        if (quoted && line_length >= kMaxLineLength && after_line_start(quoted_blanks)) {
            // CR LF goes in before the blanks, which then open the next line:
            // unfolding gives the quoted text back unchanged.
            result.append(text, line_start, *quoted_blanks - line_start);
            result += "\r\n";
            line_start = *quoted_blanks;
            line_length = static_cast<long long>(i - line_start);
            quoted_blanks.reset();
            last_break.reset();
            continue;
        }

        if (!quoted && (existing || (line_length >= width && after_line_start(last_break)))) {
            const std::size_t break_at = *last_break;
            const std::size_t next_line = break_at + 1;
            line_length = static_cast<long long>(i - next_line);
            result.append(text, line_start, next_line - line_start);
            // The byte just taken (text[i - 1]) lies in an encoded word.
            const bool in_word = i <= word_end;
            if (c != '"' || in_word) {
                while (i < size && i >= word_end &&
                       (is_break_char(text[i]) || text[i] == '\r' || text[i] == '\n'))
                    ++i;
            }
            // Only blanks up to a line break in the text: that break ends the
            // line, another one would leave a blank line.
            std::size_t after_blanks = next_line;
            while (after_blanks < size && IsBlank(text[after_blanks])) ++after_blanks;
            const bool break_follows =
                after_blanks + 1 < size && text[after_blanks] == '\r' && text[after_blanks + 1] == '\n';
            if (!existing && i + 1 < size && !break_follows) result += break_string;
            line_start = next_line;
            last_break.reset();
            existing = false;
        }
    }
    if (line_start < size) result.append(text, line_start);
    return result;
}

}  // namespace smtpclt::mime
