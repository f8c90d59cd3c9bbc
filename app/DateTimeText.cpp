#include "app/DateTimeText.h"

#include <ctime>

namespace {

std::string Format(const char* pattern, const std::tm& tm) {
    char buffer[128];
    const std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &tm);
    return std::string(buffer, n);
}

}  // namespace

std::string DateTimeToStr(TDateTime moment) {
    const TDateTimeParts p = DecodeDateTime(moment);
    std::tm tm{};
    tm.tm_year = p.Year - 1900;
    tm.tm_mon = p.Month - 1;
    tm.tm_mday = p.Day;
    tm.tm_hour = p.Hour;
    tm.tm_min = p.Minute;
    tm.tm_sec = p.Second;
    tm.tm_wday = p.DayOfWeek - 1;
    tm.tm_isdst = -1;
    std::string text = Format("%x", tm);
    if (p.Hour != 0 || p.Minute != 0 || p.Second != 0 || p.MilliSecond != 0) text += " " + Format("%X", tm);
    return text;
}
