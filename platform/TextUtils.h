#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace smtpclt::platform {

// Byte-string helpers on std::string; none of them looks at the locale.

inline constexpr const char* kCrlf = "\r\n";

// Removes leading and trailing characters of codes 0 to 32.
std::string Trim(const std::string& s);
std::string TrimLeft(const std::string& s);
std::string TrimRight(const std::string& s);

// a..z to A..Z / A..Z to a..z; other bytes unchanged.
std::string UpperCase(const std::string& s);
std::string LowerCase(const std::string& s);
bool SameText(const std::string& a, const std::string& b);

// The part of input before the first delimiter (all of it when there is none).
// With remove set, input becomes what follows the delimiter (empty when none).
std::string TakeUntil(std::string& input, const std::string& delimiter, bool remove = true,
                      bool case_sensitive = true);

// Whether text holds CR, LF or NUL: any of them would end a command line or
// a header line early (RFC 5321 section 2.3.8, RFC 5322 section 2.2), so
// such text may go into neither.
bool HasLineBreakOrNul(std::string_view text);

// Text a server (or anyone else) chose, made safe for a terminal or a status
// bar: each control character shows as \xNN (C0, DEL, and the C1 range as a
// byte that is not part of valid UTF-8) or \u00NN (C1 as UTF-8), so no escape
// sequence moves the cursor or rewrites a line. Other text, invalid UTF-8
// bytes above 0x9F included, stays as it is.
std::string PrintableText(std::string_view text);

// A size as people read it: "37.2 MiB", "512.0 KiB", "900 bytes".
std::string SizeText(std::int64_t bytes);

}  // namespace smtpclt::platform
