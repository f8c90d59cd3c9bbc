#include "smtp/EnvelopeAddress.h"

#include <cstring>

#include "mime/EmailAddress.h"

namespace smtpclt::smtp {

using mime::AddressError;

namespace {

// atext of RFC 5322: letters, digits and these.
const char kAtomSpecials[] = "!#$%&'*+-/=?^_`{|}~";

bool IsAtomChar(char c) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) return true;
    // 8-bit bytes stay as they are: an internationalized local part is not quoted.
    if (b >= 0x80) return true;
    return c != '\0' && std::strchr(kAtomSpecials, c) != nullptr;
}

bool IsDotAtom(const std::string& text) {
    if (text.empty() || text.front() == '.' || text.back() == '.') return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '.') {
            if (text[i + 1] == '.') return false;
        } else if (!IsAtomChar(text[i])) {
            return false;
        }
    }
    return true;
}

// Already a quoted string: every inner quote and backslash escaped.
bool IsQuotedString(const std::string& text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '\\') {
            if (++i + 1 >= text.size()) return false;
        } else if (text[i] == '"') {
            return false;
        }
    }
    return true;
}

std::string QuotedString(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

std::string EnvelopeAddress(const std::string& address) {
    if (address.empty()) return address;
    const std::size_t at = address.rfind('@');
    const std::string local = at == std::string::npos ? address : address.substr(0, at);
    const std::string rest = at == std::string::npos ? std::string() : address.substr(at);
    if (IsDotAtom(local) || IsQuotedString(local)) return address;
    return QuotedString(local) + rest;
}

void CheckEnvelopeAddress(const std::string& address) {
    if (address.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw AddressError("Invalid character in address");
}

}  // namespace smtpclt::smtp
