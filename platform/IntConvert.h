#pragma once
#include <cstdint>
#include <string>

namespace smtpclt::platform {

// Whole-number conversion of user text: leading blanks, an optional sign,
// decimal digits or the hexadecimal forms "$1F" and "0x1F", within the 32-bit
// signed range. Anything else raises ConversionError.
std::int32_t StrToInt(const std::string& s);

}  // namespace smtpclt::platform
