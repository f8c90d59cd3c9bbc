/*
 * Implements the StringList edits and its two text forms: CommaText quotes entries for a
 * comma-separated line, while Text and SetText turn the list into CR LF lines and back.
 */
#include "platform/StringList.h"

#include <stdexcept>

#include "platform/TextUtils.h"

namespace smtpclt::platform {

void StringList::Insert(std::size_t index, const std::string& s) {
    // index may equal the count, which appends at the end.
    if (index > items_.size()) throw std::out_of_range("StringList::Insert");
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), s);
}

void StringList::Delete(std::size_t index) {
    if (index >= items_.size()) throw std::out_of_range("StringList::Delete");
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

void StringList::AddStrings(const StringList& other) {
    items_.insert(items_.end(), other.items_.begin(), other.items_.end());
}

int StringList::IndexOf(const std::string& s, bool case_sensitive) const {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        // The ignore-case test is SameText, which folds only a..z.
        if (case_sensitive ? items_[i] == s : SameText(items_[i], s)) return static_cast<int>(i);
    }
    return -1;
}

namespace {
bool NeedsQuotes(const std::string& s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) <= 32 || c == ',' || c == '"') return true;
    }
    return false;
}
}  // namespace

std::string StringList::CommaText() const {
    // Without this, a list of one empty entry would give the same empty text as an empty list.
    if (items_.size() == 1 && items_[0].empty()) return "\"\"";
    std::string out;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (i > 0) out += ',';
        const std::string& s = items_[i];
        if (!NeedsQuotes(s)) {
            out += s;
            continue;
        }
        out += '"';
        // Example: a b becomes "a b", and x"y becomes "x""y".
        for (char c : s) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

std::string StringList::Text() const {
    std::string out;
    for (const auto& s : items_) {
        out += s;
        out += "\r\n";
    }
    return out;
}

void StringList::SetText(const std::string& s) {
    items_.clear();
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '\r' || s[i] == '\n') {
            items_.push_back(s.substr(start, i - start));
            // A CR directly followed by LF is one line end, so "a\r\nb" gives a and b, while
            // "a\r\r\n" gives a and an empty line.
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    // A text ending in a line end adds no empty last entry: "a\n" gives one entry, and an empty
    // text gives none.
    if (start < s.size()) items_.push_back(s.substr(start));
}

}  // namespace smtpclt::platform
