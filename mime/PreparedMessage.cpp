#include "mime/PreparedMessage.h"

#include <algorithm>

#include "platform/TextUtils.h"

namespace smtpclt::mime {

using platform::SameText;
using platform::Trim;

namespace {

// The end of the line that starts at pos, its line break (CR LF, LF or a
// lone CR, as the DATA filter reads them) included.
std::size_t LineEnd(const std::string& text, std::size_t pos) {
    const std::size_t brk = text.find_first_of("\r\n", pos);
    if (brk == std::string::npos) return text.size();
    return brk + (text.compare(brk, 2, "\r\n") == 0 ? 2 : 1);
}

bool IsBlankLine(const std::string& text, std::size_t begin, std::size_t end) {
    const std::string_view line(text.data() + begin, end - begin);
    return line == "\n" || line == "\r\n" || line == "\r" || line.empty();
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

bool PreparedMessage::HasField(const std::string& name) const {
    const std::vector<Field> fields = Fields();
    return std::any_of(fields.begin(), fields.end(),
                       [&name](const Field& f) { return SameText(f.name, name); });
}

std::string PreparedMessage::LineBreak() const {
    const std::size_t end = LineEnd(text_, 0);
    if (end == 0 || (text_[end - 1] != '\n' && text_[end - 1] != '\r')) return "\r\n";
    return end >= 2 && text_.compare(end - 2, 2, "\r\n") == 0 ? "\r\n" : text_.substr(end - 1, 1);
}

void PreparedMessage::AddFieldsAtTop(const std::vector<std::pair<std::string, std::string>>& fields) {
    const std::string line_break = LineBreak();
    std::string top;
    for (const auto& [name, value] : fields) top += name + ": " + value + line_break;
    text_.insert(0, top);
}

void PreparedMessage::RemoveField(const std::string& name) {
    for (;;) {
        const std::vector<Field> fields = Fields();
        const auto it = std::find_if(fields.begin(), fields.end(),
                                     [&name](const Field& f) { return SameText(f.name, name); });
        if (it == fields.end()) return;
        std::size_t begin = it->begin;
        std::size_t end = it->end;
        // After a lone CR, a field whose removal would bring an LF next to it
        // would turn the two line ends into one CR LF, and an empty line
        // (the end of the header block) would vanish. The CR goes instead of
        // the field's own line end, which stays.
        if (begin > 0 && text_[begin - 1] == '\r' && end < text_.size() && text_[end] == '\n') {
            const std::size_t own_break = text_.compare(end - 2, 2, "\r\n") == 0 ? 2 : 1;
            --begin;
            end -= own_break;
        }
        text_.erase(begin, end - begin);
    }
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
