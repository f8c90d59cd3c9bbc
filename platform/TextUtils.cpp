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

std::size_t TextPos(const std::string& sub, const std::string& s) {
    if (sub.empty()) return 0;
    std::size_t p = s.find(sub);
    return p == std::string::npos ? 0 : p + 1;
}

std::string TakeUntil(std::string& input, const std::string& delimiter, bool remove, bool case_sensitive) {
    std::size_t p =
        case_sensitive ? TextPos(delimiter, input) : TextPos(UpperCase(delimiter), UpperCase(input));
    std::string head;
    if (p == 0) {
        head = input;
        if (remove) input.clear();
    } else {
        head = input.substr(0, p - 1);
        if (remove) input.erase(0, p - 1 + delimiter.size());
    }
    return head;
}

std::size_t BufferPos(const std::string& sub, const char* buffer, std::size_t length) {
    if (sub.empty() || buffer == nullptr || length < sub.size()) return 0;
    std::string_view hay(buffer, length);
    std::size_t p = hay.find(sub);
    return p == std::string_view::npos ? 0 : p + 1;
}

}  // namespace smtpclt::platform
