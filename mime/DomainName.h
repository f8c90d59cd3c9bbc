#pragma once
#include <string>

namespace smtpclt::mime {

// Whether the text holds a byte above 127 (UTF-8 beyond ASCII).
bool HasNonAscii(const std::string& text);

// The ASCII form of a domain: an internationalised domain in UTF-8 becomes
// its A-labels (IDNA2008, RFC 5891 section 5, with the UTS #46 mapping), so
// it can stand in the envelope and in 7-bit header fields. An ASCII domain is
// given back byte for byte. Raises AddressError when there is no such form.
std::string ToAsciiDomain(const std::string& domain);

// Raises AddressError unless the ASCII domain can stand in a mail path (RFC
// 5321 section 4.1.2): labels of letters, digits and inner hyphens, none
// empty or longer than 63, each A-label ("xn--") one IDNA2008 accepts; or an
// address literal in brackets.
void CheckAsciiDomain(const std::string& domain);

// Whether the text holds a control character: C0, DEL, C1 as a byte or as
// U+0080 to U+009F, or a byte that is not part of UTF-8.
bool HasControlCharacter(const std::string& text);

// The address with the domain after its last '@' in ASCII form; an address
// without '@' as it is.
std::string WithAsciiDomain(const std::string& address);

}  // namespace smtpclt::mime
