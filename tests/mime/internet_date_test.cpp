/*
 * Checks how a moment and a time zone become an Internet message date such as "Tue, 5 Mar 2024
 * 09:07:03 +0100". LocalZoneOffset reads a zone's bias, with the extra bias its id selects, and
 * turns it into minutes east of UTC; FormatZoneOffset writes those minutes as a signed four-digit
 * "hhmm"; FormatInternetDate combines both with the day, date and time. Fixed zones make each line
 * comparable byte for byte, and ScopedTz sets the system zone for one block only.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "mime/InternetDate.h"
#include "platform/DateTime.h"
#include "platform/TimeZone.h"
#include "platform/support/ScopedTz.h"

namespace smtpclt::mime {

using platform::DateTime;
using platform::EncodeDateTime;
using platform::FixedTimeZone;
using platform::ScopedTz;
using platform::TimeZoneId;
using platform::TimeZoneInformation;

namespace {

// Bias is in minutes west of UTC, so -60 is one hour east; the standard and daylight biases
// default to zero so most cases need only the base bias.
FixedTimeZone Zone(TimeZoneId id, int bias, int standard_bias = 0, int daylight_bias = 0) {
    return FixedTimeZone({id, bias, standard_bias, daylight_bias});
}

const FixedTimeZone kUtc = Zone(TimeZoneId::kUnknown, 0);

}  // namespace

// The offset is the negated sum of the bias and the extra bias of the zone's id. For example,
// kStandard with bias 480 and standard bias 15 gives -(480 + 15) = -495 minutes, written "-0815".
// An unknown id adds neither extra bias, so 300, 15, -60 stays "-0500".
TEST(InternetDate, ZoneTextFromTheEffectiveBias) {
    struct Case {
        TimeZoneInformation info;
        const char* text;
    };
    const Case cases[] = {
        {{TimeZoneId::kUnknown, -60, 0, 0}, "+0100"},
        {{TimeZoneId::kUnknown, 0, 0, 0}, "+0000"},
        {{TimeZoneId::kUnknown, 300, 0, 0}, "-0500"},
        {{TimeZoneId::kUnknown, -330, 0, 0}, "+0530"},
        {{TimeZoneId::kUnknown, 210, 0, 0}, "-0330"},
        {{TimeZoneId::kDaylight, 0, 0, -60}, "+0100"},
        // only the extra bias of the time in effect counts
        {{TimeZoneId::kStandard, -60, 0, -60}, "+0100"},
        {{TimeZoneId::kDaylight, -60, 0, -60}, "+0200"},
        {{TimeZoneId::kUnknown, 300, 15, -60}, "-0500"},
        {{TimeZoneId::kStandard, 480, 15, -60}, "-0815"},
        {{TimeZoneId::kDaylight, 60, 0, -60}, "+0000"},
        {{TimeZoneId::kUnknown, -765, 0, 0}, "+1245"},
    };
    for (const Case& c : cases) {
        const FixedTimeZone zone(c.info);
        EXPECT_EQ(FormatZoneOffset(LocalZoneOffset(zone)), c.text) << c.info.bias;
    }
}

TEST(InternetDate, ZoneThatCannotBeReadFails) {
    // The ids -1, 3 and 7 are outside the enum's named values; the error is also catchable as the
    // base Error.
    for (int id : {-1, 3, 7}) {
        const FixedTimeZone zone({static_cast<TimeZoneId>(id), 0, 0, 0});
        try {
            FormatInternetDate(EncodeDateTime(2024, 3, 5, 9, 7, 3), zone);
            ADD_FAILURE() << "no exception for " << id;
        } catch (const TimeZoneError& e) {
            EXPECT_EQ(e.Message(), "Failed attempting to retrieve time zone information.");
        }
        EXPECT_THROW(LocalZoneOffset(zone), Error);
    }
    // a bias of a day or more is no zone
    EXPECT_THROW(LocalZoneOffset(Zone(TimeZoneId::kUnknown, 1440)), TimeZoneError);
    EXPECT_THROW(LocalZoneOffset(Zone(TimeZoneId::kDaylight, -1380, 0, -60)), TimeZoneError);
}

TEST(InternetDate, FormatZoneOffset) {
    EXPECT_EQ(FormatZoneOffset(0), "+0000");
    EXPECT_EQ(FormatZoneOffset(60), "+0100");
    // Minutes that are not whole hours keep their sign: -1 becomes "-0001", and 845 becomes 14
    // hours and 5 minutes, "+1405".
    EXPECT_EQ(FormatZoneOffset(-1), "-0001");
    EXPECT_EQ(FormatZoneOffset(-(14 * 60)), "-1400");
    EXPECT_EQ(FormatZoneOffset(845), "+1405");
}

TEST(InternetDate, FormatsLocalMomentWithZone) {
    struct Case {
        DateTime moment;
        int bias;
        const char* text;
    };
    // Milliseconds are dropped, not rounded (999 and 500 both vanish), and a three-digit year is
    // written without padding.
    const Case cases[] = {
        {EncodeDateTime(2024, 3, 5, 9, 7, 3), -60, "Tue, 5 Mar 2024 09:07:03 +0100"},
        {EncodeDateTime(2024, 1, 1, 0, 0, 0), 0, "Mon, 1 Jan 2024 00:00:00 +0000"},
        {EncodeDateTime(2023, 12, 31, 13, 5, 9), 300, "Sun, 31 Dec 2023 13:05:09 -0500"},
        {EncodeDateTime(2000, 2, 29, 23, 59, 59, 999), -330, "Tue, 29 Feb 2000 23:59:59 +0530"},
        {EncodeDateTime(1899, 12, 30, 12, 0, 0), 0, "Sat, 30 Dec 1899 12:00:00 +0000"},
        {EncodeDateTime(1899, 12, 29, 6, 30, 0), 0, "Fri, 29 Dec 1899 06:30:00 +0000"},
        {EncodeDateTime(812, 7, 4, 1, 2, 3), 0, "Wed, 4 Jul 812 01:02:03 +0000"},
        {EncodeDateTime(9999, 12, 31, 23, 59, 59), 0, "Fri, 31 Dec 9999 23:59:59 +0000"},
        {EncodeDateTime(1899, 12, 30, 0, 0, 0), 0, "Sat, 30 Dec 1899 00:00:00 +0000"},
        {EncodeDateTime(2024, 6, 30, 10, 0, 0, 500), 0, "Sun, 30 Jun 2024 10:00:00 +0000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatInternetDate(c.moment, Zone(TimeZoneId::kUnknown, c.bias)), c.text);
    }
}

// The zone's current id picks the offset, so the date's season plays no part.
TEST(InternetDate, ZoneIsTheOneInEffectNowWhateverTheMoment) {
    // A winter date written while daylight time is in effect carries the daylight offset.
    const auto summer = Zone(TimeZoneId::kDaylight, -60, 0, -60);
    EXPECT_EQ(FormatInternetDate(EncodeDateTime(2024, 1, 15, 8, 0, 0), summer),
              "Mon, 15 Jan 2024 08:00:00 +0200");
}

TEST(InternetDate, DefaultZoneIsTheSystemOneWithTzHonoured) {
    const DateTime moment = EncodeDateTime(2024, 3, 5, 9, 7, 3);
    {
        // POSIX TZ strings: "-5:30" means five and a half hours east of UTC, and "EST5" five hours
        // west with no daylight rule.
        ScopedTz tz("<+0530>-5:30");
        EXPECT_EQ(FormatInternetDate(moment), "Tue, 5 Mar 2024 09:07:03 +0530");
    }
    {
        ScopedTz tz("EST5");
        EXPECT_EQ(FormatInternetDate(moment), "Tue, 5 Mar 2024 09:07:03 -0500");
    }
    EXPECT_EQ(FormatInternetDate(moment, kUtc), "Tue, 5 Mar 2024 09:07:03 +0000");
}

}  // namespace smtpclt::mime
