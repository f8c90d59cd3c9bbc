#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "platform/TimeZone.h"
#include "platform/support/ScopedTz.h"

namespace smtpclt::platform {

namespace {}  // namespace

// POSIX zone rules, so no zone database is needed on the machine.
TEST(SystemTimeZone, FollowsTz) {
    struct Case {
        const char* tz;
        TimeZoneId id;
        int effective_bias;
    };
    const Case cases[] = {
        {"UTC0", TimeZoneId::kUnknown, 0},
        {"EST5", TimeZoneId::kUnknown, 300},
        {"<+0530>-5:30", TimeZoneId::kUnknown, -330},
        {"<-0330>3:30", TimeZoneId::kUnknown, 210},
        // daylight time the whole year: one hour ahead of the standard -3
        {"AAA3BBB,0/0,J365/25", TimeZoneId::kDaylight, 120},
    };
    for (const Case& c : cases) {
        ScopedTz tz(c.tz);
        const TimeZoneInformation info = LibcTimeZone().Read();
        EXPECT_EQ(info.id, c.id) << c.tz;
        const int extra = info.id == TimeZoneId::kDaylight   ? info.daylight_bias
                          : info.id == TimeZoneId::kStandard ? info.standard_bias
                                                             : 0;
        EXPECT_EQ(info.bias + extra, c.effective_bias) << c.tz;
    }
}

TEST(SystemClock, GivesLocalTimeOfTz) {
    // The same instant seen from UTC and from five hours west.
    DateTime utc1, est, utc2;
    {
        ScopedTz tz("UTC0");
        utc1 = RealClock().Now();
    }
    {
        ScopedTz tz("EST5");
        est = SystemClock().Now();
    }
    {
        ScopedTz tz("UTC0");
        utc2 = RealClock().Now();
    }
    const std::chrono::hours five_hours{5};
    EXPECT_LE(utc1 - five_hours, est);
    EXPECT_LE(est, utc2 - five_hours);
    EXPECT_GT(utc1, EncodeDateTime(2023, 1, 1, 0, 0, 0));
}

TEST(FixedClock, GivesItsMoment) {
    const FixedClock clock(EncodeDateTime(2024, 3, 5, 12, 0, 0));
    EXPECT_EQ(clock.Now(), EncodeDateTime(2024, 3, 5, 12, 0, 0));
}

}  // namespace smtpclt::platform
