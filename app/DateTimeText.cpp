/*
 * Formats a moment with the locale's date and time forms for the status bar.
 */
#include "app/DateTimeText.h"

#include <ctime>

namespace smtpclt::app {

using platform::DateTime;
using platform::DateTimeParts;
using platform::DecodeDateTime;

namespace {

std::string Format(const char* pattern, const std::tm& tm) {
    char buffer[128];
    const std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &tm);
    // strftime gives 0 when the text does not fit 128 bytes, so the result is then empty.
    return std::string(buffer, n);
}

}  // namespace

std::string DateTimeToStr(DateTime moment) {
    const DateTimeParts p = DecodeDateTime(moment);
    const std::tm tm = platform::ToTm(moment);
    std::string text = Format("%x", tm);
    // Milliseconds count too: 00:00:00.001 still shows its time.
    if (p.hour != 0 || p.minute != 0 || p.second != 0 || p.milli_second != 0) text += " " + Format("%X", tm);
    return text;
}

}  // namespace smtpclt::app
