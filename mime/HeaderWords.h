#pragma once
#include <string>

#include "mime/EmailAddress.h"

namespace smtpclt::mime {

// Header transfer mode: kIso2022Jp converts UTF-8 text to ISO-2022-JP first;
// kBit7 and kBit8 behave alike.
enum class HeaderTransfer { kBit7, kBit8, kIso2022Jp };

// The RFC 822 specials, passed as specials for display names.
inline const std::string kRfc822Specials = "()<>@,;:\\\".[]";

// The header value for text: words holding control or 8-bit bytes, or a byte
// of specials, become RFC 2047 encoded words; plain words stay as they are.
// Line breaks and NUL are folded to blanks; encoded words never hold a comma;
// runs of encoded words are joined by CR LF TAB.
std::string EncodeHeaderText(const std::string& text, const std::string& specials, char header_encoding,
                             HeaderTransfer transfer, const std::string& char_set);

// The header form of one address: the address alone without a name, else the
// name (quoted, or encoded when it holds control or 8-bit bytes) and "<address>".
std::string FormatAddressHeader(const EmailAddress& item, char header_encoding, HeaderTransfer transfer,
                                const std::string& char_set);
// The header forms of the items joined with ", ".
std::string FormatAddressListHeader(const EmailAddressList& list, char header_encoding,
                                    HeaderTransfer transfer, const std::string& char_set);

// Shift_JIS text converted to ISO-2022-JP (half-width katakana become full-width).
std::string ConvertToIso2022Jp(const std::string& text);
// UTF-8 text converted to ISO-2022-JP, the same way; a character Shift_JIS
// cannot hold is left out.
std::string Utf8ToIso2022Jp(const std::string& text);

}  // namespace smtpclt::mime
