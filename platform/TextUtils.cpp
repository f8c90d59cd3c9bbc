#include "platform/TextUtils.h"

#include <algorithm>
#include <string_view>

namespace smtpclt::platform {

namespace {
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
}  // namespace

std::string TrimLeft(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && IsTrimmed(s[i])) ++i;
    return s.substr(i);
}

std::string TrimRight(const std::string& s) {
    std::size_t n = s.size();
    while (n > 0 && IsTrimmed(s[n - 1])) --n;
    return s.substr(0, n);
}

std::string Trim(const std::string& s) { return TrimLeft(TrimRight(s)); }

std::string UpperCase(const std::string& s) {
    std::string r = s;
    std::transform(r.begin(), r.end(), r.begin(), Upper);
    return r;
}

std::string LowerCase(const std::string& s) {
    std::string r = s;
    std::transform(r.begin(), r.end(), r.begin(), Lower);
    return r;
}

bool SameText(const std::string& a, const std::string& b) { return UpperCase(a) == UpperCase(b); }

std::string TakeUntil(std::string& input, const std::string& delimiter, bool remove, bool case_sensitive) {
    const std::size_t p = delimiter.empty() ? std::string::npos
                          : case_sensitive  ? input.find(delimiter)
                                            : UpperCase(input).find(UpperCase(delimiter));
    std::string head;
    if (p == std::string::npos) {
        head = input;
        if (remove) input.clear();
    } else {
        head = input.substr(0, p);
        if (remove) input.erase(0, p + delimiter.size());
    }
    return head;
}

}  // namespace smtpclt::platform
