#include "mime/DomainName.h"

#include <memory>

#include "mime/EmailAddress.h"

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

}  // namespace

bool HasNonAscii(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) > 127) return true;
    return false;
}

std::string ToAsciiDomain(const std::string& domain) {
    // Left alone, an ASCII domain keeps its case and form; the conversion
    // would lower its letters.
    if (!HasNonAscii(domain)) return domain;
    if (domain.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw AddressError("Invalid character in address");
    std::string ascii;
    // Non-transitional processing first, as IDNA2008 has it (ß stays ß);
    // the transitional one of UTS #46 takes what that refuses.
    int rc = Convert(domain, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL, ascii);
    if (rc != IDN2_OK) rc = Convert(domain, IDN2_NFC_INPUT | IDN2_TRANSITIONAL, ascii);
    if (rc != IDN2_OK) throw AddressError("Invalid domain name: " + domain + " (" + idn2_strerror(rc) + ")");
    return ascii;
}

std::string WithAsciiDomain(const std::string& address) {
    const std::size_t at = address.rfind('@');
    if (at == std::string::npos) return address;
    return address.substr(0, at + 1) + ToAsciiDomain(address.substr(at + 1));
}

}  // namespace smtpclt::mime
