#include "mime/PreparedMessage.h"

#include <algorithm>

#include "platform/TextUtils.h"

namespace smtpclt::mime {

using platform::SameText;
using platform::Trim;

namespace {

// The end of the line that starts at pos, its line break included.
std::size_t LineEnd(const std::string& text, std::size_t pos) {
    const std::size_t lf = text.find('\n', pos);
    return lf == std::string::npos ? text.size() : lf + 1;
}

bool IsBlankLine(const std::string& text, std::size_t begin, std::size_t end) {
    const std::string_view line(text.data() + begin, end - begin);
    return line == "\n" || line == "\r\n" || line.empty();
}

}  // namespace

std::size_t PreparedMessage::HeaderEnd() const {
    std::size_t pos = 0;
    while (pos < text_.size()) {
        const std::size_t end = LineEnd(text_, pos);
        if (IsBlankLine(text_, pos, end)) return pos;
        pos = end;
    }
    return text_.size();
}

std::vector<PreparedMessage::Field> PreparedMessage::Fields() const {
    std::vector<Field> fields;
    const std::size_t header_end = HeaderEnd();
    std::size_t pos = 0;
    while (pos < header_end) {
        std::size_t end = LineEnd(text_, pos);
        // Continuation lines start with a blank or a TAB.
        while (end < header_end && (text_[end] == ' ' || text_[end] == '\t')) end = LineEnd(text_, end);
        const std::size_t colon = text_.find(':', pos);
        std::string name;
        if (colon != std::string::npos && colon < end) name = Trim(text_.substr(pos, colon - pos));
        fields.push_back({pos, end, name});
        pos = end;
    }
    return fields;
}

std::vector<std::string> PreparedMessage::FieldValues(const std::string& name) const {
    std::vector<std::string> values;
    for (const Field& field : Fields()) {
        if (!SameText(field.name, name)) continue;
        const std::size_t colon = text_.find(':', field.begin);
        std::string value = text_.substr(colon + 1, field.end - colon - 1);
        // Unfolding removes the line breaks only.
        value.erase(std::remove_if(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; }),
                    value.end());
        values.push_back(Trim(value));
    }
    return values;
}

void PreparedMessage::RemoveField(const std::string& name) {
    const std::vector<Field> fields = Fields();
    // From the back, so the positions of the earlier fields stay right.
    for (auto it = fields.rbegin(); it != fields.rend(); ++it)
        if (SameText(it->name, name)) text_.erase(it->begin, it->end - it->begin);
}

bool PreparedMessage::HasEightBitBytes() const {
    return std::any_of(text_.begin(), text_.end(),
                       [](char c) { return static_cast<unsigned char>(c) > 127; });
}

bool PreparedMessage::HasEightBitHeader() const {
    const std::size_t end = HeaderEnd();
    return std::any_of(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(end),
                       [](char c) { return static_cast<unsigned char>(c) > 127; });
}

}  // namespace smtpclt::mime
