#include "mime/MimeTexts.h"

#include <set>
#include <string_view>
#include <vector>

#include "mime/Message.h"
#include "mime/MessageParts.h"

namespace smtpclt::mime {

namespace {

// What every boundary starts with; a line that does not cannot collide.
constexpr std::string_view kCommonStart = "--=_NextPart_2";

// Adds the lines of an entry (CR LF, CR or LF end a line) that could be
// taken for a boundary line.
void CollectSuspects(const std::string& entry, std::vector<std::string_view>& suspects) {
    std::size_t start = 0;
    while (start <= entry.size()) {
        std::size_t end = entry.find_first_of("\r\n", start);
        if (end == std::string::npos) end = entry.size();
        const std::string_view line(entry.data() + start, end - start);
        if (line.substr(0, kCommonStart.size()) == kCommonStart) suspects.push_back(line);
        if (end == entry.size()) break;
        start = end + (entry[end] == '\r' && end + 1 < entry.size() && entry[end + 1] == '\n' ? 2 : 1);
    }
}

// Adds the suffix numbers a line rules out for one fixed boundary: 0 when
// it starts with "--" and the boundary, and n for each "_n" that follows.
void RuleOut(std::string_view line, const std::string& boundary, std::set<std::size_t>& taken) {
    if (line.size() < boundary.size() + 2 || line.substr(2, boundary.size()) != boundary) return;
    taken.insert(0);
    std::string_view rest = line.substr(boundary.size() + 2);
    if (rest.empty() || rest[0] != '_') return;
    // "_1" is a prefix of "_12" too; numbers are written without leading zeros.
    constexpr std::size_t kMaxDigits = 18;
    std::size_t n = 0;
    for (std::size_t i = 1; i < rest.size() && i <= kMaxDigits; ++i) {
        if (rest[i] < '0' || rest[i] > '9' || (i == 2 && rest[1] == '0')) break;
        n = n * 10 + static_cast<std::size_t>(rest[i] - '0');
        taken.insert(n);
    }
}

}  // namespace

Boundaries Boundaries::For(const Message& message) {
    std::vector<std::string_view> suspects;
    for (const std::string& entry : message.body) CollectSuspects(entry, suspects);
    if (message.html_body)
        for (const std::string& entry : *message.html_body) CollectSuspects(entry, suspects);
    for (std::size_t i = 0; i < message.parts.Count(); ++i)
        if (const auto* text = dynamic_cast<const TextPart*>(&message.parts[i]))
            for (const std::string& entry : text->text_body) CollectSuspects(entry, suspects);

    const Boundaries fixed;
    std::set<std::size_t> taken;
    for (std::string_view line : suspects)
        for (const std::string* boundary : {&fixed.mixed, &fixed.related, &fixed.alternative})
            RuleOut(line, *boundary, taken);
    std::size_t n = 0;
    while (taken.count(n) > 0) ++n;
    if (n == 0) return fixed;
    std::string suffix = "_";
    suffix += std::to_string(n);
    Boundaries chosen;
    chosen.mixed += suffix;
    chosen.related += suffix;
    chosen.alternative += suffix;
    return chosen;
}

}  // namespace smtpclt::mime
