#pragma once
#include <string>

#include "platform/StringList.h"

namespace smtpclt::mime {

// Header lines "name: value", one physical line per entry; the continuation
// lines of a folded header (beginning with a blank or TAB) are entries of
// their own. Reading joins them, writing folds the new line.
class HeaderList : public platform::StringList {
public:
    std::string header_separator = ": ";
    bool unfold_on_read = true;
    bool fold_on_write = true;
    int fold_width = 78;

    // Replaces the lines with those of other; the settings stay.
    void Assign(const platform::StringList& other) { platform::StringList::operator=(other); }

    // Text before the separator (without its trailing blanks); empty when the
    // line holds none or index is out of range.
    std::string HeaderNameAt(int index) const;
    // First line whose name equals name, ignoring case; -1 when there is none.
    int IndexOfHeader(const std::string& name) const;
    // Value of the header at index, continuation lines joined, trimmed;
    // empty when index is out of range.
    std::string HeaderValueAt(int index) const;
    std::string HeaderValue(const std::string& name) const { return HeaderValueAt(IndexOfHeader(name)); }

    // Sets the first header of that name in place, appends it when absent, or
    // removes it (with its continuation lines) when value is empty.
    void SetHeaderValue(const std::string& name, const std::string& value);

    // Deletes the continuation lines after the line at index.
    void DeleteContinuations(int index);
    // Folds one header line and puts its physical lines at index, replacing the line there.
    void FoldAndPut(const std::string& line, int index);
    // Physical lines of one folded header line; never an empty or blank one
    // after the first, since that would end the header block.
    platform::StringList FoldHeaderLine(const std::string& line) const;

private:
    bool IsContinuation(int index) const;
};

}  // namespace smtpclt::mime
