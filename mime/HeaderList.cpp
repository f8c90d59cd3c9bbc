/*
 * Keeps a header block as a vector of physical lines and reads or writes headers over it by name.
 * A header's name is the text before the first occurrence of header_separator without its trailing
 * blanks. The lines after it that start with a blank or TAB are its continuations. Reading joins
 * these when unfold_on_read is set. SetHeaderValue replaces, appends or removes a header, and with
 * fold_on_write it drops the old continuations and writes the value folded at fold_width.
 */
#include "mime/HeaderList.h"

#include <algorithm>

#include "mime/FoldText.h"
#include "platform/TextUtils.h"

namespace smtpclt::mime {

using platform::SameText;
using platform::Trim;
using platform::TrimRight;

namespace {
// The break string and break characters of a header line.
const char* const kFoldBreak = "\r\n ";
// The comma lets address lists fold after a comma. The break string starts each new physical line
// with a blank, which marks it as a continuation.
const char* const kFoldBreakChars = "\t ,";
}  // namespace

void HeaderList::Insert(std::size_t index, const std::string& line) {
    // An index past the end appends the line.
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(std::min(index, lines_.size())), line);
}

void HeaderList::Delete(std::size_t index) {
    // An out-of-range index is ignored.
    if (index < lines_.size()) lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(index));
}

bool HeaderList::IsContinuation(std::size_t index) const {
    if (index >= lines_.size()) return false;
    const std::string& line = lines_[index];
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

std::string HeaderList::HeaderNameAt(std::size_t index) const {
    if (index >= lines_.size()) return "";
    const std::string& line = lines_[index];
    // With the default ": " this searches for ":", so "Subject: Hi" gives the name "Subject".
    const std::string separator = TrimRight(header_separator);
    const std::size_t p = separator.empty() ? std::string::npos : line.find(separator);
    return p == std::string::npos ? std::string() : line.substr(0, p);
}

std::size_t HeaderList::IndexOfHeader(const std::string& name) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (SameText(HeaderNameAt(i), name)) return i;
    }
    return kNone;
}

std::string HeaderList::HeaderValueAt(std::size_t index) const {
    if (index >= lines_.size()) return "";
    const std::string& line = lines_[index];
    // The value starts just after the separator's first character.
    const std::size_t start = HeaderNameAt(index).size() + 1;
    std::string value = start < line.size() ? line.substr(start) : std::string();
    if (unfold_on_read) {
        // Each continuation is joined with exactly one blank, whatever white space surrounded it.
        for (std::size_t i = index + 1; IsContinuation(i); ++i) value = Trim(value) + " " + Trim(lines_[i]);
    }
    return Trim(value);
}

void HeaderList::SetHeaderValue(const std::string& name, const std::string& value) {
    std::size_t i = IndexOfHeader(name);
    if (!value.empty()) {
        if (i == kNone) {
            // An absent header is appended as an empty line and then filled in place.
            Add("");
            i = lines_.size() - 1;
        }
        if (fold_on_write) {
            // Old continuations go first. FoldAndPut inserts new lines at i, and any old ones left
            // would follow the new last line and be read as part of it.
            DeleteContinuations(i);
            FoldAndPut(name + header_separator + value, i);
        } else {
            lines_[i] = name + header_separator + value;
        }
    } else if (i != kNone) {
        if (fold_on_write) DeleteContinuations(i);
        Delete(i);
    }
}

void HeaderList::DeleteContinuations(std::size_t index) {
    // kNone + 1 wraps to 0, which would delete continuation lines at the top of the list.
    if (index == kNone) return;
    while (IsContinuation(index + 1)) Delete(index + 1);
}

void HeaderList::FoldAndPut(const std::string& line, std::size_t index) {
    const std::vector<std::string> lines = FoldHeaderLine(line);
    // The last piece overwrites the old line and the earlier pieces are inserted before it, so the
    // first folded line lands at index. FoldHeaderLine always returns at least one line, and at
    // throws std::out_of_range for a bad index.
    lines_.at(index) = lines.back();
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index), lines.begin(), lines.end() - 1);
}

std::vector<std::string> HeaderList::FoldHeaderLine(const std::string& line) const {
    const std::string t = FoldText(line, kFoldBreak, kFoldBreakChars, fold_width);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t cr = t.find("\r\n", start);
        std::string piece =
            TrimRight(t.substr(start, cr == std::string::npos ? std::string::npos : cr - start));
        // A blank physical line would end the header block on the wire.
        if (!piece.empty() || lines.empty()) lines.push_back(piece);
        if (cr == std::string::npos) break;
        start = cr + 2;
    }
    return lines;
}

}  // namespace smtpclt::mime
