#include "mime/DomainName.h"

#include <cstdint>
#include <memory>

#include "mime/EmailAddress.h"
#include "platform/TextUtils.h"

#include <idn2.h>

namespace smtpclt::mime {

namespace {

struct Idn2Free {
    void operator()(char* text) const { idn2_free(text); }
};

// One conversion with the given IDNA flags; the libidn2 code when it fails.
int Convert(const std::string& domain, int flags, std::string& ascii) {
    char* out = nullptr;
    const int rc = idn2_to_ascii_8z(domain.c_str(), &out, flags);
    const std::unique_ptr<char, Idn2Free> owned(out);
    if (rc == IDN2_OK && owned) ascii = owned.get();
    return rc;
}

// RFC 1035 section 2.3.4 and RFC 5321 section 4.5.3.1.2.
constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxDomain = 255;
// RFC 5890 section 2.3.2.1: the prefix of an A-label.
const char* const kAceHead = "xn--";

bool IsLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The length of the UTF-8 sequence at text[i] and its code point; 0 when
// the bytes there are not UTF-8.
std::size_t Utf8Sequence(const std::string& text, std::size_t i, char32_t& code) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    if (b < 0x80) {
        code = b;
        return 1;
    }
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        code = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        code = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        code = b & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        code = (code << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and what lies beyond Unicode are no UTF-8.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

bool IsControl(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

}  // namespace

bool HasControlCharacter(const std::string& text) {
    char32_t code = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8Sequence(text, i, code);
        if (length == 0 || IsControl(code)) return true;
        i += length;
    }
    return false;
}

void CheckAsciiDomain(const std::string& domain) {
    const auto refuse = [&domain](const std::string& why) {
        throw AddressError("Invalid domain name: " + platform::PrintableText(domain) + " (" + why + ")");
    };
    if (domain.empty()) refuse("empty");
    if (domain.size() > kMaxDomain) refuse("too long");
    if (domain.front() == '[') {
        // RFC 5321 section 4.1.3: what the brackets hold is dcontent.
        if (domain.size() < 3 || domain.back() != ']') refuse("an unclosed address literal");
        for (std::size_t i = 1; i + 1 < domain.size(); ++i) {
            const char c = domain[i];
            if (c < 33 || c > 126 || c == '[' || c == ']' || c == '\\')
                refuse("a character not allowed here");
        }
        return;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = domain.find('.', start);
        const std::string label =
            domain.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (label.empty()) refuse("an empty label");
        if (label.size() > kMaxLabel) refuse("a label longer than 63");
        for (char c : label)
            if (!IsLetterOrDigit(c) && c != '-') refuse("a character not allowed in a host name");
        if (label.front() == '-' || label.back() == '-') refuse("a label that begins or ends with a hyphen");
        if (label.size() >= 4 && platform::SameText(label.substr(0, 4), kAceHead)) {
            // The A-label must decode, and as a label IDNA2008 would make.
            char* out = nullptr;
            int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(label.c_str()),
                                    reinterpret_cast<std::uint8_t**>(&out), IDN2_NONTRANSITIONAL);
            idn2_free(out);
            out = nullptr;
            if (rc != IDN2_OK)
                rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(label.c_str()),
                                    reinterpret_cast<std::uint8_t**>(&out), IDN2_TRANSITIONAL);
            idn2_free(out);
            if (rc != IDN2_OK) refuse(std::string("an invalid A-label: ") + idn2_strerror(rc));
        }
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
}

bool HasNonAscii(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) > 127) return true;
    return false;
}

std::string ToAsciiDomain(const std::string& domain) {
    // Left alone, an ASCII domain keeps its case and form; the conversion
    // would lower its letters.
    if (!HasNonAscii(domain)) return domain;
    if (platform::HasLineBreakOrNul(domain)) throw AddressError("Invalid character in address");
    std::string ascii;
    // Non-transitional processing first, as IDNA2008 has it (ß stays ß);
    // the transitional one of UTS #46 takes what that refuses.
    int rc = Convert(domain, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL, ascii);
    if (rc != IDN2_OK) rc = Convert(domain, IDN2_NFC_INPUT | IDN2_TRANSITIONAL, ascii);
    if (rc != IDN2_OK)
        throw AddressError("Invalid domain name: " + platform::PrintableText(domain) + " (" +
                           idn2_strerror(rc) + ")");
    return ascii;
}

std::string WithAsciiDomain(const std::string& address) {
    const std::size_t at = address.rfind('@');
    if (at == std::string::npos) return address;
    return address.substr(0, at + 1) + ToAsciiDomain(address.substr(at + 1));
}

}  // namespace smtpclt::mime
