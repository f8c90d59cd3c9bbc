#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace smtpclt::platform {

// Ordered list of byte strings: message bodies, header lists, reply texts.
class StringList {
public:
    StringList() = default;
    StringList(std::initializer_list<std::string> items) : items_(items) {}

    std::size_t Count() const { return items_.size(); }
    bool Empty() const { return items_.empty(); }
    const std::string& operator[](std::size_t i) const { return items_.at(i); }
    std::string& operator[](std::size_t i) { return items_.at(i); }

    void Add(const std::string& s) { items_.push_back(s); }
    void Insert(std::size_t index, const std::string& s);
    void Delete(std::size_t index);
    void Clear() { items_.clear(); }
    void AddStrings(const StringList& other);

    // Index of the first entry equal to s (ASCII case ignored unless caseSensitive), -1 when absent.
    int IndexOf(const std::string& s, bool case_sensitive = false) const;

    // Entries joined by ","; an entry holding a byte of code 0..32, a comma or a
    // double quote is quoted with inner quotes doubled; one empty entry is "".
    std::string CommaText() const;

    // Every entry followed by CR LF.
    std::string Text() const;
    // Replaces the entries with the lines of s (CR LF, LF or CR ends a line).
    void SetText(const std::string& s);

    const std::vector<std::string>& Items() const { return items_; }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

    bool operator==(const StringList&) const = default;

private:
    std::vector<std::string> items_;
};

}  // namespace smtpclt::platform
