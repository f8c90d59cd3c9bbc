/*
 * Parses user text into a 32-bit signed integer. It accepts decimal or the two hexadecimal
 * prefixes, and any other text raises ConversionError quoting the input.
 */
#include "platform/IntConvert.h"

#include <cstdint>

#include "platform/Error.h"

namespace smtpclt::platform {

namespace {
[[noreturn]] void Reject(const std::string& s) {
    throw ConversionError("'" + s + "' is not a valid integer value");
}

// Gives -1 for a non-digit or for a digit at or above base, such as 'a' in base 10.
int DigitValue(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v < base ? v : -1;
}
}  // namespace

std::int32_t StrToInt(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    // The sign comes before the hexadecimal prefix, so "-$10" gives -16 and "$-10" is rejected.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Rejects "", "-" and "$". Trailing blanks also fail later, as non-digits.
    if (i >= s.size()) Reject(s);
    // Hexadecimal texts may spell the full 32-bit pattern ($FFFFFFFF is -1).
    const std::uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    std::uint64_t value = 0;
    for (; i < s.size(); ++i) {
        int d = DigitValue(s[i], base);
        if (d < 0) Reject(s);
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (value > limit) Reject(s);
    }
    std::int64_t result;
    if (base == 16) {
        // The hexadecimal bits are read as a 32-bit pattern: $80000000 gives INT32_MIN.
        // "-$80000000" then negates to 2147483648 and is rejected, while "-$FFFFFFFF" gives 1.
        result = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    } else {
        result = static_cast<std::int64_t>(value);
    }
    if (negative) result = -result;
    if (result < INT32_MIN || result > INT32_MAX) Reject(s);
    return static_cast<std::int32_t>(result);
}

}  // namespace smtpclt::platform
