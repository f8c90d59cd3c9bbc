#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "platform/TimeZone.h"
#include "platform/support/ScopedTz.h"

namespace {


}  // namespace

// POSIX zone rules, so no zone database is needed on the machine.
TEST(SystemTimeZone, FollowsTz) {
    struct Case {
        const char* tz;
        TTimeZoneId id;
        int effective_bias;
    };
    const Case cases[] = {
        {"UTC0", TTimeZoneId::tiUnknown, 0},
        {"EST5", TTimeZoneId::tiUnknown, 300},
        {"<+0530>-5:30", TTimeZoneId::tiUnknown, -330},
        {"<-0330>3:30", TTimeZoneId::tiUnknown, 210},
        // daylight time the whole year: one hour ahead of the standard -3
        {"AAA3BBB,0/0,J365/25", TTimeZoneId::tiDaylight, 120},
    };
    for (const Case& c : cases) {
        ScopedTz tz(c.tz);
        const TTimeZoneInformation info = TSystemTimeZone().Read();
        EXPECT_EQ(info.id, c.id) << c.tz;
        const int extra = info.id == TTimeZoneId::tiDaylight   ? info.daylight_bias
                          : info.id == TTimeZoneId::tiStandard ? info.standard_bias
                                                               : 0;
        EXPECT_EQ(info.bias + extra, c.effective_bias) << c.tz;
    }
}

TEST(SystemClock, GivesLocalTimeOfTz) {
    // The same instant seen from UTC and from five hours west.
    TDateTime utc1, est, utc2;
    {
        ScopedTz tz("UTC0");
        utc1 = TSystemClock().Now();
    }
    {
        ScopedTz tz("EST5");
        est = SystemClock().Now();
    }
    {
        ScopedTz tz("UTC0");
        utc2 = TSystemClock().Now();
    }
    const double five_hours = 5.0 / 24.0;
    EXPECT_LE(utc1 - five_hours, est + 1e-6);
    EXPECT_LE(est, utc2 - five_hours + 1e-6);
    EXPECT_GT(utc1, 45000.0);  // after 2023
}

TEST(FixedClock, GivesItsMoment) {
    const TFixedClock clock(45356.5);
    EXPECT_EQ(clock.Now(), 45356.5);
}
