/*
 * Checks how internet dates and their zone offsets are formed, both from fixed time zones built by
 * Zone and from the system zone set through ScopedTz.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "message/InternetDate.h"
#include "platform/DateTime.h"
#include "platform/TimeZone.h"
#include "platform/support/ScopedTz.h"

namespace {

// bias counts minutes west of UTC, as the cases show: bias 300 gives -0500. The standard and
// daylight extras default to zero.
TFixedTimeZone Zone(TTimeZoneId id, int bias, int standard_bias = 0, int daylight_bias = 0) {
    return TFixedTimeZone({id, bias, standard_bias, daylight_bias});
}

const TFixedTimeZone kUtc = Zone(TTimeZoneId::tiUnknown, 0);


}  // namespace

TEST(InternetDate, ZoneTextFromTheEffectiveBias) {
    struct Case {
        TTimeZoneInformation info;
        const char* text;
    };
    // The offset is minus the sum of bias and the extra of the time in effect. For example,
    // tiStandard with bias 480 and standard 15 gives -(480+15) = -495, written "-0815". tiUnknown
    // adds no extra, so bias 300 with standard 15 stays "-0500".
    const Case cases[] = {
        {{TTimeZoneId::tiUnknown, -60, 0, 0}, "+0100"},
        {{TTimeZoneId::tiUnknown, 0, 0, 0}, "+0000"},
        {{TTimeZoneId::tiUnknown, 300, 0, 0}, "-0500"},
        {{TTimeZoneId::tiUnknown, -330, 0, 0}, "+0530"},
        {{TTimeZoneId::tiUnknown, 210, 0, 0}, "-0330"},
        {{TTimeZoneId::tiDaylight, 0, 0, -60}, "+0100"},
        // only the extra bias of the time in effect counts
        {{TTimeZoneId::tiStandard, -60, 0, -60}, "+0100"},
        {{TTimeZoneId::tiDaylight, -60, 0, -60}, "+0200"},
        {{TTimeZoneId::tiUnknown, 300, 15, -60}, "-0500"},
        {{TTimeZoneId::tiStandard, 480, 15, -60}, "-0815"},
        {{TTimeZoneId::tiDaylight, 60, 0, -60}, "+0000"},
        {{TTimeZoneId::tiUnknown, -765, 0, 0}, "+1245"},
    };
    for (const Case& c : cases) {
        const TFixedTimeZone zone(c.info);
        EXPECT_EQ(FormatZoneOffset(LocalZoneOffset(zone)), c.text) << c.info.bias;
    }
}

TEST(InternetDate, ZoneThatCannotBeReadFails) {
    // Ids outside the known ones make both FormatInternetDate and LocalZoneOffset throw.
    for (int id : {-1, 3, 7}) {
        const TFixedTimeZone zone({static_cast<TTimeZoneId>(id), 0, 0, 0});
        try {
            FormatInternetDate(EncodeDateTime(2024, 3, 5, 9, 7, 3), zone);
            ADD_FAILURE() << "no exception for " << id;
        } catch (const EIdFailedToRetreiveTimeZoneInfo& e) {
            EXPECT_EQ(e.Message(), "Failed attempting to retrieve time zone information.");
        }
        EXPECT_THROW(LocalZoneOffset(zone), EIdException);
    }
    // a bias of a day or more is no zone
    EXPECT_THROW(LocalZoneOffset(Zone(TTimeZoneId::tiUnknown, 1440)), EIdFailedToRetreiveTimeZoneInfo);
    // -1380 plus the daylight -60 is -1440, a whole day, so this fails just as bias 1440 does.
    EXPECT_THROW(LocalZoneOffset(Zone(TTimeZoneId::tiDaylight, -1380, 0, -60)), EIdFailedToRetreiveTimeZoneInfo);
}

TEST(InternetDate, FormatZoneOffset) {
    EXPECT_EQ(FormatZoneOffset(0), "+0000");
    EXPECT_EQ(FormatZoneOffset(60), "+0100");
    EXPECT_EQ(FormatZoneOffset(-1), "-0001");
    EXPECT_EQ(FormatZoneOffset(-(14 * 60)), "-1400");
    // 845 minutes is 14 hours and 5 minutes.
    EXPECT_EQ(FormatZoneOffset(845), "+1405");
}

TEST(InternetDate, FormatsLocalMomentWithZone) {
    struct Case {
        TDateTime moment;
        int bias;
        const char* text;
    };
    // 0.0 is midnight of 30 Dec 1899, and earlier dates are still formatted. 23:59:59.999 plus 0.6
    // ms rounds up to the next millisecond and rolls into 1 Jul. 10:00:00.500 keeps 10:00:00
    // because the milliseconds are dropped, not rounded into seconds.
    const Case cases[] = {
        {EncodeDateTime(2024, 3, 5, 9, 7, 3), -60, "Tue, 5 Mar 2024 09:07:03 +0100"},
        {EncodeDateTime(2024, 1, 1, 0, 0, 0), 0, "Mon, 1 Jan 2024 00:00:00 +0000"},
        {EncodeDateTime(2023, 12, 31, 13, 5, 9), 300, "Sun, 31 Dec 2023 13:05:09 -0500"},
        {EncodeDateTime(2000, 2, 29, 23, 59, 59, 999), -330, "Tue, 29 Feb 2000 23:59:59 +0530"},
        {EncodeDateTime(1899, 12, 30, 12, 0, 0), 0, "Sat, 30 Dec 1899 12:00:00 +0000"},
        {EncodeDateTime(1899, 12, 29, 6, 30, 0), 0, "Fri, 29 Dec 1899 06:30:00 +0000"},
        {EncodeDateTime(812, 7, 4, 1, 2, 3), 0, "Wed, 4 Jul 812 01:02:03 +0000"},
        {EncodeDateTime(9999, 12, 31, 23, 59, 59), 0, "Fri, 31 Dec 9999 23:59:59 +0000"},
        {0.0, 0, "Sat, 30 Dec 1899 00:00:00 +0000"},
        // rounded to the millisecond before the seconds are taken
        {EncodeDateTime(2024, 6, 30, 23, 59, 59, 999) + 0.6 / 86400000.0, 0, "Mon, 1 Jul 2024 00:00:00 +0000"},
        {EncodeDateTime(2024, 6, 30, 10, 0, 0, 500), 0, "Sun, 30 Jun 2024 10:00:00 +0000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatInternetDate(c.moment, Zone(TTimeZoneId::tiUnknown, c.bias)), c.text);
    }
}

TEST(InternetDate, ZoneIsTheOneInEffectNowWhateverTheMoment) {
    // A winter date written while daylight time is in effect carries the daylight offset.
    const auto summer = Zone(TTimeZoneId::tiDaylight, -60, 0, -60);
    // The January moment gets bias -60 plus daylight -60, giving +0200, because only the zone's
    // current time counts.
    EXPECT_EQ(FormatInternetDate(EncodeDateTime(2024, 1, 15, 8, 0, 0), summer), "Mon, 15 Jan 2024 08:00:00 +0200");
}

TEST(InternetDate, DefaultZoneIsTheSystemOneWithTzHonoured) {
    const TDateTime moment = EncodeDateTime(2024, 3, 5, 9, 7, 3);
    {
        // A POSIX TZ offset counts hours west of UTC, so -5:30 means east of UTC and gives +0530,
        // while EST5 is five hours west and gives -0500.
        ScopedTz tz("<+0530>-5:30");
        EXPECT_EQ(FormatInternetDate(moment), "Tue, 5 Mar 2024 09:07:03 +0530");
    }
    {
        ScopedTz tz("EST5");
        EXPECT_EQ(FormatInternetDate(moment), "Tue, 5 Mar 2024 09:07:03 -0500");
    }
    // An explicit zone is used as given, whatever TZ says.
    EXPECT_EQ(FormatInternetDate(moment, kUtc), "Tue, 5 Mar 2024 09:07:03 +0000");
}
