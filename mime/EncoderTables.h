#pragma once
#include <string_view>

namespace smtpclt::mime {

// The alphabets, fill characters and error texts of the content transfer
// encoders, kept together so every byte they can produce is visible here.
namespace encoder_tables {

// base64 (RFC 2045): index k -> character.
inline constexpr std::string_view kMIMEAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// base64 padding.
inline constexpr char kMIMEFill = '=';

// UU: the grave accent stands for 0, then codes 0x21..0x5F for 1..63.
inline constexpr std::string_view kUUEAlphabet =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
// UU fill: the first character of its table.
inline constexpr char kUUEFill = '`';

// XX: letters and digits only, so the lines survive gateways that mangle punctuation.
inline constexpr std::string_view kXXEAlphabet =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// XX fill: the first character of its table.
inline constexpr char kXXEFill = '+';

// Upper-case hexadecimal digits of quoted-printable escapes.
inline constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// A byte count for the 3-to-4 encoders that would split a group.
inline constexpr std::string_view kUnevenSize = "Uneven size in Encode.";
// A UU/XX line whose length would not fit its one length character.
inline constexpr std::string_view kLineTooLong = "Too many bytes for one line in Encode.";

static_assert(kMIMEAlphabet.size() == 64);
static_assert(kUUEAlphabet.size() == 64);
static_assert(kXXEAlphabet.size() == 64);

}  // namespace encoder_tables

}  // namespace smtpclt::mime
