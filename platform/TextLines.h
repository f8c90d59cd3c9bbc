#pragma once
#include <string>
#include <vector>

namespace smtpclt::platform {

// Entries joined by ","; an entry holding a byte of code 0..32, a comma or a
// double quote is quoted with inner quotes doubled; one empty entry is "".
std::string CommaText(const std::vector<std::string>& entries);

// The lines of text: CR LF, LF or CR ends a line; a last line without an
// end counts, an empty text has none.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace smtpclt::platform
