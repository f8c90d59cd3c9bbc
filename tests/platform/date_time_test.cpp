/*
 * Checks that EncodeDateTime turns a civil date and time into a DateTime counted in milliseconds
 * from 1970-01-01, that DecodeDateTime gives the parts back with a day of week, and that both
 * raise ConversionError outside the calendar.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/DateTime.h"
#include "platform/Error.h"

namespace smtpclt::platform {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::milliseconds;

TEST(DateTime, EncodeCountsFromTheCivilEpoch) {
    const DateTime epoch = EncodeDateTime(1970, 1, 1, 0, 0, 0);
    EXPECT_EQ(epoch.time_since_epoch(), milliseconds{0});
    // 1970 to 2023 hold 54 years and 13 leap days, 19723 days; the 60 days of January and February
    // 2024 and 4 more make 19787.
    EXPECT_EQ(EncodeDateTime(2024, 3, 5, 0, 0, 0) - epoch, days{19787});
    EXPECT_EQ(EncodeDateTime(2024, 3, 5, 18, 0, 0) - EncodeDateTime(2024, 3, 5, 0, 0, 0), hours{18});
    // A time on an earlier day still counts forward from that day's midnight, so 06:00 on the 29th
    // lies 18 hours before midnight on the 30th and the difference is negative.
    EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0) - EncodeDateTime(1899, 12, 30, 0, 0, 0), hours{-18});
    EXPECT_EQ(EncodeDateTime(2024, 1, 1, 0, 0, 0, 1) - EncodeDateTime(2023, 12, 31, 23, 59, 59, 999),
              milliseconds{2});
}

TEST(DateTime, DecodeGivesBackWhatWasEncoded) {
    struct Case {
        int y, mo, d, h, mi, s, ms, dow;
    };
    // The last field is the day of week, 1 for Sunday to 7 for Saturday; 1899-12-30 was a
    // Saturday, hence 7. 1900 is no leap year, while 1600 and 2000 are.
    const Case cases[] = {
        {1899, 12, 30, 0, 0, 0, 0, 7}, {1899, 12, 31, 23, 59, 59, 999, 1}, {1899, 12, 29, 12, 0, 0, 1, 6},
        {1900, 2, 28, 1, 0, 0, 0, 4},  {1900, 3, 1, 0, 0, 0, 0, 5},        {2000, 2, 29, 12, 34, 56, 789, 3},
        {2024, 3, 5, 9, 7, 3, 0, 3},   {2100, 3, 1, 0, 0, 0, 0, 2},        {1, 1, 1, 0, 0, 0, 0, 2},
        {1600, 2, 29, 5, 6, 7, 8, 3},  {9999, 12, 31, 23, 59, 59, 999, 6},
    };
    for (const Case& c : cases) {
        const DateTimeParts p = DecodeDateTime(EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms));
        EXPECT_EQ(p.year, c.y);
        EXPECT_EQ(p.month, c.mo);
        EXPECT_EQ(p.day, c.d);
        EXPECT_EQ(p.hour, c.h);
        EXPECT_EQ(p.minute, c.mi);
        EXPECT_EQ(p.second, c.s);
        EXPECT_EQ(p.milli_second, c.ms);
        EXPECT_EQ(p.day_of_week, c.dow) << c.y << "-" << c.mo << "-" << c.d;
    }
}

TEST(DateTime, EveryDayOfFourHundredYearsFollowsTheDayBefore) {
    int y = 1899, m = 12, d = 30, dow = 7;
    const DateTime start = EncodeDateTime(1899, 12, 30, 12, 0, 0);
    // 146097 days are four hundred Gregorian years; the three extra days go past the end of that
    // cycle.
    for (int n = 0; n < 146097 + 3; ++n) {
        const DateTimeParts p = DecodeDateTime(start + days{n});
        ASSERT_EQ(p.year, y);
        ASSERT_EQ(p.month, m);
        ASSERT_EQ(p.day, d);
        ASSERT_EQ(p.day_of_week, dow);
        ASSERT_EQ(p.hour, 12);
        static const int kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        // February gets a 29th only in leap years: 2000 does, 1900 does not.
        if (++d > kLen[m - 1] + (m == 2 && leap)) {
            d = 1;
            if (++m > 12) m = 1, ++y;
        }
        // Wraps 7 back to 1.
        dow = dow % 7 + 1;
    }
}

TEST(DateTime, RefusesWhatIsNoDate) {
    EXPECT_THROW(EncodeDateTime(2023, 2, 29, 0, 0, 0), ConversionError);
    EXPECT_THROW(EncodeDateTime(2024, 13, 1, 0, 0, 0), ConversionError);
    EXPECT_THROW(EncodeDateTime(2024, 0, 1, 0, 0, 0), ConversionError);
    EXPECT_THROW(EncodeDateTime(0, 1, 1, 0, 0, 0), ConversionError);
    EXPECT_THROW(EncodeDateTime(2024, 1, 1, 24, 0, 0), ConversionError);
    EXPECT_THROW(EncodeDateTime(2024, 1, 1, 0, 0, 0, 1000), ConversionError);
    // One millisecond past 9999-12-31 or before 0001-01-01 cannot be decoded.
    EXPECT_THROW(DecodeDateTime(EncodeDateTime(9999, 12, 31, 23, 59, 59, 999) + milliseconds{1}),
                 ConversionError);
    EXPECT_THROW(DecodeDateTime(EncodeDateTime(1, 1, 1, 0, 0, 0) - milliseconds{1}), ConversionError);
}

}  // namespace smtpclt::platform
