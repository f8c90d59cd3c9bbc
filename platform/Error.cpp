/*
 * Splits error text into single-line parts and joins the parts into the one line that
 * std::runtime_error keeps for what().
 */
#include "platform/Error.h"

#include <string_view>
#include <utility>

namespace smtpclt {

namespace {

const char* const kPartSeparator = "; ";

}  // namespace

// The base is initialised before parts_, so JoinParts reads parts before it is moved into the
// member.
Error::Error(std::vector<std::string> parts)
    : std::runtime_error(JoinParts(parts)), parts_(std::move(parts)) {}

std::vector<std::string> Error::SplitParts(const std::string& text) {
    // Starts with one empty part: empty text gives one empty part, and each line break adds
    // another.
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            parts.back() += c;
            continue;
        }
        // CR followed by LF is one break, so the LF is skipped and no extra empty part appears.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        parts.emplace_back();
    }
    return parts;
}

std::string Error::JoinParts(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += kPartSeparator;
        out += parts[i];
    }
    // A text that ended in line breaks ends without their separators.
    const std::string_view separator(kPartSeparator);
    // The parts "a" and "" join to "a; ", which is trimmed to "a". Every trailing "; " is removed,
    // including one that belonged to a part's own text.
    while (out.size() >= separator.size() &&
           out.compare(out.size() - separator.size(), separator.size(), separator) == 0)
        out.resize(out.size() - separator.size());
    return out;
}

}  // namespace smtpclt
