#include "mime/HeaderList.h"

#include "mime/FoldText.h"
#include "platform/TextUtils.h"

namespace smtpclt::mime {

using platform::SameText;
using platform::StringList;
using platform::Trim;
using platform::TrimRight;

namespace {
// The break string and break characters of a header line.
const char* const kFoldBreak = "\r\n ";
const char* const kFoldBreakChars = "\t ,";
}  // namespace

bool HeaderList::IsContinuation(int index) const {
    if (index < 0 || index >= static_cast<int>(Count())) return false;
    const std::string& line = (*this)[index];
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

std::string HeaderList::HeaderNameAt(int index) const {
    if (index < 0 || index >= static_cast<int>(Count())) return "";
    const std::string& line = (*this)[index];
    const std::string separator = TrimRight(header_separator);
    const std::size_t p = separator.empty() ? std::string::npos : line.find(separator);
    return p == std::string::npos ? std::string() : line.substr(0, p);
}

int HeaderList::IndexOfHeader(const std::string& name) const {
    for (int i = 0; i < static_cast<int>(Count()); ++i) {
        if (SameText(HeaderNameAt(i), name)) return i;
    }
    return -1;
}

std::string HeaderList::HeaderValueAt(int index) const {
    if (index < 0 || index >= static_cast<int>(Count())) return "";
    const std::string& line = (*this)[index];
    // The value starts just after the separator's first character.
    const std::size_t start = HeaderNameAt(index).size() + 1;
    std::string value = start < line.size() ? line.substr(start) : std::string();
    if (unfold_on_read) {
        for (int i = index + 1; IsContinuation(i); ++i) value = Trim(value) + " " + Trim((*this)[i]);
    }
    return Trim(value);
}

void HeaderList::SetHeaderValue(const std::string& name, const std::string& value) {
    int i = IndexOfHeader(name);
    if (!value.empty()) {
        if (i == -1) {
            Add("");
            i = static_cast<int>(Count()) - 1;
        }
        if (fold_on_write) {
            DeleteContinuations(i);
            FoldAndPut(name + header_separator + value, i);
        } else {
            (*this)[i] = name + header_separator + value;
        }
    } else if (i != -1) {
        if (fold_on_write) DeleteContinuations(i);
        Delete(i);
    }
}

void HeaderList::DeleteContinuations(int index) {
    if (index < 0) return;
    while (IsContinuation(index + 1)) Delete(index + 1);
}

void HeaderList::FoldAndPut(const std::string& line, int index) {
    const StringList lines = FoldHeaderLine(line);
    (*this)[index] = lines[lines.Count() - 1];
    for (std::size_t k = lines.Count() - 1; k-- > 0;) Insert(index, lines[k]);
}

StringList HeaderList::FoldHeaderLine(const std::string& line) const {
    const std::string t = FoldText(line, kFoldBreak, kFoldBreakChars, fold_width);
    StringList lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t cr = t.find("\r\n", start);
        std::string piece =
            TrimRight(t.substr(start, cr == std::string::npos ? std::string::npos : cr - start));
        // A blank physical line would end the header block on the wire.
        if (!piece.empty() || lines.Empty()) lines.Add(piece);
        if (cr == std::string::npos) break;
        start = cr + 2;
    }
    return lines;
}

}  // namespace smtpclt::mime
