#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace smtpclt::mime {

// Header lines "name: value", one physical line per entry; the continuation
// lines of a folded header (beginning with a blank or TAB) are entries of
// their own. Reading joins them, writing folds the new line.
class HeaderList {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    std::string header_separator = ": ";
    bool unfold_on_read = true;
    bool fold_on_write = true;
    int fold_width = 78;

    // The physical lines.
    const std::vector<std::string>& lines() const { return lines_; }
    std::size_t Count() const { return lines_.size(); }
    bool Empty() const { return lines_.empty(); }
    const std::string& operator[](std::size_t index) const { return lines_.at(index); }
    std::string& operator[](std::size_t index) { return lines_.at(index); }
    auto begin() const { return lines_.begin(); }
    auto end() const { return lines_.end(); }

    // One physical line as it stands.
    void Add(const std::string& line) { lines_.push_back(line); }
    void Insert(std::size_t index, const std::string& line);
    void Delete(std::size_t index);
    void Clear() { lines_.clear(); }
    // Replaces the lines; the settings stay.
    void Assign(const std::vector<std::string>& lines) { lines_ = lines; }
    void Assign(const HeaderList& other) { lines_ = other.lines_; }
    // The lines of other after these.
    void Append(const HeaderList& other) { lines_.insert(lines_.end(), other.begin(), other.end()); }

    // Text before the separator (without its trailing blanks); empty when the
    // line holds none or index is out of range.
    std::string HeaderNameAt(std::size_t index) const;
    // First line whose name equals name, ignoring case; kNone when there is none.
    std::size_t IndexOfHeader(const std::string& name) const;
    // Value of the header at index, continuation lines joined, trimmed;
    // empty when index is out of range.
    std::string HeaderValueAt(std::size_t index) const;
    std::string HeaderValue(const std::string& name) const { return HeaderValueAt(IndexOfHeader(name)); }

    // Sets the first header of that name in place, appends it when absent, or
    // removes it (with its continuation lines) when value is empty.
    void SetHeaderValue(const std::string& name, const std::string& value);

    // Deletes the continuation lines after the line at index.
    void DeleteContinuations(std::size_t index);
    // Folds one header line and puts its physical lines at index, replacing the line there.
    void FoldAndPut(const std::string& line, std::size_t index);
    // Physical lines of one folded header line; never an empty or blank one
    // after the first, since that would end the header block.
    std::vector<std::string> FoldHeaderLine(const std::string& line) const;

private:
    bool IsContinuation(std::size_t index) const;

    std::vector<std::string> lines_;
};

}  // namespace smtpclt::mime
