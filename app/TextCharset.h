#pragma once
#include <string>

namespace smtpclt::app {

// Field texts arrive as UTF-8. A message goes out in ISO-8859-1 when every
// character fits it, else in UTF-8.
namespace text_charset {

// Whether every character of the text fits ISO-8859-1. A byte that does not
// begin a well-formed UTF-8 sequence counts as the ISO-8859-1 character of
// that byte (text from a Latin-1 file or terminal).
bool FitsLatin1(const std::string& utf8);

// The ISO-8859-1 bytes of a text for which FitsLatin1 holds.
std::string ToLatin1(const std::string& utf8);

}  // namespace text_charset

}  // namespace smtpclt::app
