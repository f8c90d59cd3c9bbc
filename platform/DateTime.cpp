/*
 * Converts between calendar fields and the millisecond local-time DateTime through std::chrono's
 * civil calendar, checking years 1 to 9999 in both directions. It also turns a moment into std::tm
 * for the C formatting functions.
 */
#include "platform/DateTime.h"

#include "platform/Error.h"

namespace smtpclt::platform {

namespace {

constexpr int kMinYear = 1;
constexpr int kMaxYear = 9999;

}  // namespace

DateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int milli_second) {
    using namespace std::chrono;
    // The date is built before the checks so that date.ok() can reject a day past the month's end,
    // such as 31 April or 29 February of a common year.
    const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                              std::chrono::day{static_cast<unsigned>(day)}};
    if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 || !date.ok() || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || milli_second < 0 ||
        milli_second > 999)
        throw ConversionError("Invalid argument to date encode");
    // local_days is midnight of the date, and the time fields add on to it. For example, 2024, 3,
    // 1, 10, 5, 7, 250 gives 2024-03-01 10:05:07.250.
    return local_days{date} + hours{hour} + minutes{minute} + seconds{second} + milliseconds{milli_second};
}

DateTimeParts DecodeDateTime(DateTime moment) {
    using namespace std::chrono;
    // floor rather than a cast toward zero, so a moment before 1970 stays on its own day and is
    // not moved to the next one.
    const local_days day = floor<days>(moment);
    const year_month_day date{day};
    if (static_cast<int>(date.year()) < kMinYear || static_cast<int>(date.year()) > kMaxYear)
        throw ConversionError("Invalid date-time value");
    // The span since midnight is always under 24 hours, which hh_mm_ss splits into fields.
    const hh_mm_ss<milliseconds> time{moment - day};
    DateTimeParts p;
    p.year = static_cast<int>(date.year());
    p.month = static_cast<int>(static_cast<unsigned>(date.month()));
    p.day = static_cast<int>(static_cast<unsigned>(date.day()));
    p.hour = static_cast<int>(time.hours().count());
    p.minute = static_cast<int>(time.minutes().count());
    p.second = static_cast<int>(time.seconds().count());
    p.milli_second = static_cast<int>(time.subseconds().count());
    // c_encoding gives 0 for Sunday, so adding 1 yields the 1 = Sunday numbering of DateTimeParts.
    p.day_of_week = static_cast<int>(weekday{day}.c_encoding()) + 1;
    return p;
}

std::tm ToTm(DateTime moment) {
    const DateTimeParts p = DecodeDateTime(moment);
    std::tm tm{};
    tm.tm_year = p.year - 1900;
    tm.tm_mon = p.month - 1;
    tm.tm_mday = p.day;
    tm.tm_hour = p.hour;
    tm.tm_min = p.minute;
    tm.tm_sec = p.second;
    // Back to the C library's 0 = Sunday. tm_yday is left at 0.
    tm.tm_wday = p.day_of_week - 1;
    tm.tm_isdst = -1;
    return tm;
}

}  // namespace smtpclt::platform
