#pragma once
#include <chrono>
#include <ctime>

namespace smtpclt::platform {

// A moment of the local wall clock to the millisecond; the time zone source
// tells how it stands to UTC.
using DateTime = std::chrono::local_time<std::chrono::milliseconds>;

// Calendar fields of a moment.
struct DateTimeParts {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    int hour = 0;   // 0..23
    int minute = 0;
    int second = 0;
    int milli_second = 0;
    int day_of_week = 0;  // 1 = Sunday .. 7 = Saturday
};

// Raises ConversionError for fields out of range (year 1..9999).
DateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int milli_second = 0);

// Raises ConversionError for a moment outside the years 1 to 9999.
DateTimeParts DecodeDateTime(DateTime moment);

// The moment as the C library's calendar fields, for strftime and
// put_time (tm_isdst -1: not known).
std::tm ToTm(DateTime moment);

}  // namespace smtpclt::platform
