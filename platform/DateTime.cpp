#include "platform/DateTime.h"

#include <cmath>

#include "platform/Error.h"

namespace smtpclt::platform {

namespace {

constexpr std::int64_t kMSecsPerDay = 86400000;
// The civil conversion below counts from 1970-01-01, day 25569 of our origin.
constexpr std::int64_t kUnixEpochDay = 25569;
constexpr std::int64_t kMinDay = -693593;  // 0001-01-01
constexpr std::int64_t kMaxDay = 2958465;  // 9999-12-31

// Days since 1970-01-01 of a civil date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

DateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int milli_second) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || milli_second < 0 ||
        milli_second > 999)
        throw ConversionError("Invalid argument to date encode");
    const std::int64_t days =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kUnixEpochDay;
    const double fraction = ((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + milli_second;
    const double frac = fraction / static_cast<double>(kMSecsPerDay);
    // Before the origin the fraction still counts forward within the day.
    return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

DateTimeParts DecodeDateTime(DateTime moment) {
    if (!std::isfinite(moment) || moment < static_cast<double>(kMinDay) - 1 ||
        moment > static_cast<double>(kMaxDay) + 1)
        throw ConversionError("Invalid date-time value");
    std::int64_t days;
    std::int64_t ms;
    if (moment >= 0) {
        const std::int64_t total = std::llround(moment * static_cast<double>(kMSecsPerDay));
        days = total / kMSecsPerDay;
        ms = total % kMSecsPerDay;
    } else {
        days = static_cast<std::int64_t>(std::trunc(moment));
        ms = std::llround(std::fabs(moment - static_cast<double>(days)) * static_cast<double>(kMSecsPerDay));
        if (ms >= kMSecsPerDay) {
            ms -= kMSecsPerDay;
            ++days;  // the next calendar day
        }
    }
    if (days < kMinDay || days > kMaxDay) throw ConversionError("Invalid date-time value");

    DateTimeParts p;
    CivilFromDays(days - kUnixEpochDay, p.year, p.month, p.day);
    p.hour = static_cast<int>(ms / 3600000);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.milli_second = static_cast<int>(ms % 1000);
    // Day 0 (30 Dec 1899) was a Saturday.
    p.day_of_week = static_cast<int>(((days + 6) % 7 + 7) % 7) + 1;
    return p;
}

}  // namespace smtpclt::platform
