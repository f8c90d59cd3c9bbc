#pragma once
#include <cstdint>

namespace smtpclt::platform {

// A moment as the rest of the system passes it around: days since
// 30 December 1899 plus the fraction of the day. The message's Date of 0
// ("the moment of sending") relies on this origin.
using DateTime = double;

// Calendar fields of a moment, rounded to the millisecond.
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

// Rounds to the nearest millisecond first, so 23:59:59.9996 is the next day.
// For a negative moment the fraction is the time of that day, as for the
// positive ones. Raises ConversionError for a value that is not a date
// between the years 1 and 9999.
DateTimeParts DecodeDateTime(DateTime moment);

}  // namespace smtpclt::platform
