/*
 * Free-function forms of comma-joined text and line splitting for plain vectors of strings; they
 * follow the same steps as StringList::CommaText and StringList::SetText.
 */
#include "platform/TextLines.h"

namespace smtpclt::platform {

namespace {
bool NeedsQuotes(const std::string& s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) <= 32 || c == ',' || c == '"') return true;
    }
    return false;
}
}  // namespace

std::string CommaText(const std::vector<std::string>& entries) {
    // Two empty entries still give a lone comma; only a single empty entry needs the quotes.
    if (entries.size() == 1 && entries[0].empty()) return "\"\"";
    std::string out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out += ',';
        const std::string& s = entries[i];
        if (!NeedsQuotes(s)) {
            out += s;
            continue;
        }
        out += '"';
        for (char c : s) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

std::vector<std::string> SplitLines(const std::string& s) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '\r' || s[i] == '\n') {
            lines.push_back(s.substr(start, i - start));
            // CR LF counts as one end, and a lone CR or LF each ends a line, so "a\n\nb" gives a,
            // an empty line and b.
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < s.size()) lines.push_back(s.substr(start));
    return lines;
}

}  // namespace smtpclt::platform
