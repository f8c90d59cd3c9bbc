#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace smtpclt::app {

// Field texts arrive as UTF-8. A message goes out in ISO-8859-1 when every
// character fits it, else in UTF-8.
namespace text_charset {

// Whether every character of the text fits ISO-8859-1. A byte that does not
// begin a well-formed UTF-8 sequence counts as the ISO-8859-1 character of
// that byte (text from a Latin-1 file or terminal).
bool FitsLatin1(const std::string& utf8);

// The character at pos of a UTF-8 text and its length in bytes. A byte that
// does not begin a well-formed sequence stands for itself (its ISO-8859-1
// character), length 1.
char32_t DecodeAt(std::string_view s, std::size_t pos, std::size_t& length);

// The ISO-8859-1 bytes of a text for which FitsLatin1 holds.
std::string ToLatin1(const std::string& utf8);

}  // namespace text_charset

}  // namespace smtpclt::app
