#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "mime/EmailAddress.h"

namespace smtpclt::mime {

// Header transfer mode: kIso2022Jp converts UTF-8 text to ISO-2022-JP first;
// kBit7 and kBit8 behave alike.
enum class HeaderTransfer { kBit7, kBit8, kIso2022Jp };

// The longest encoded word (RFC 2047 section 2).
inline constexpr std::size_t kMaxEncodedWord = 75;

// The room for the first encoded word of a field's value when it opens the
// value: a line holding encoded words stays within 76 characters (RFC 2047
// section 2), and this one holds the field name, ": " too. One less than
// that, as the header folder counts the CR of a break already made.
inline constexpr std::size_t FirstWordRoom(std::size_t name_length) {
    constexpr std::size_t kLineRoom = 75;
    return kLineRoom > name_length + 2 + 12 ? kLineRoom - name_length - 2 : kMaxEncodedWord;
}

// The RFC 822 specials, passed as specials for display names.
inline const std::string kRfc822Specials = "()<>@,;:\\\".[]";

// The header value for text: words holding control or 8-bit bytes, or a byte
// of specials, become RFC 2047 encoded words; plain words stay as they are.
// Line breaks and NUL are folded to blanks; encoded words never hold a comma;
// runs of encoded words are joined by CR LF TAB.
// A value that opens with an encoded word sizes that word to first_word_limit.
std::string EncodeHeaderText(const std::string& text, const std::string& specials, char header_encoding,
                             HeaderTransfer transfer, const std::string& char_set,
                             std::size_t first_word_limit = kMaxEncodedWord);

// The header form of one address: the address alone without a name, else the
// name (quoted, or encoded when it holds control or 8-bit bytes) and "<address>".
// The domain goes in its ASCII form (A-labels) unless utf8_addresses: the
// transport takes UTF-8 header fields (SMTPUTF8, RFC 6532 section 3.2).
std::string FormatAddressHeader(const EmailAddress& item, char header_encoding, HeaderTransfer transfer,
                                const std::string& char_set, std::size_t first_word_limit = kMaxEncodedWord,
                                bool utf8_addresses = false);
// The header forms of the items joined with ", ".
std::string FormatAddressListHeader(const std::vector<EmailAddress>& list, char header_encoding,
                                    HeaderTransfer transfer, const std::string& char_set,
                                    std::size_t first_word_limit = kMaxEncodedWord,
                                    bool utf8_addresses = false);

// Shift_JIS text converted to ISO-2022-JP (half-width katakana become full-width).
std::string ConvertToIso2022Jp(const std::string& text);
// UTF-8 text converted to ISO-2022-JP, the same way; a character Shift_JIS
// cannot hold is left out.
std::string Utf8ToIso2022Jp(const std::string& text);

}  // namespace smtpclt::mime
