/*
 * Formats a local moment as an RFC 822 date-time. LocalZoneOffset sums the zone's bias with its
 * standard or daylight part and negates it to get minutes east of UTC. FormatZoneOffset renders
 * that offset as a sign and four digits, and FormatInternetDate joins it with the decoded date
 * parts and fixed English names.
 */
#include "mime/InternetDate.h"

#include <cstdio>
#include <cstdlib>

namespace smtpclt::mime {

using platform::DateTime;
using platform::DateTimeParts;
using platform::DecodeDateTime;
using platform::TimeZoneId;
using platform::TimeZoneInformation;
using platform::TimeZoneSource;

namespace {

// Fixed English names; never the user's locale.
const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

int LocalZoneOffset(const TimeZoneSource& zone) {
    const TimeZoneInformation info = zone.Read();
    long long bias;
    switch (info.id) {
        case TimeZoneId::kUnknown:
            bias = info.bias;
            break;
        case TimeZoneId::kStandard:
            // Widened to long long so the sum of two ints cannot overflow before the range check.
            bias = static_cast<long long>(info.bias) + info.standard_bias;
            break;
        case TimeZoneId::kDaylight:
            bias = static_cast<long long>(info.bias) + info.daylight_bias;
            break;
        default:
            throw TimeZoneError();
    }
    // No real zone is a day or more away from UTC.
    if (bias <= -24 * 60 || bias >= 24 * 60) throw TimeZoneError();
    // The range check keeps the negation within int. For example, a bias of -60 returns 60, which
    // formats as "+0100".
    return static_cast<int>(-bias);
}

std::string FormatZoneOffset(int offset_minutes) {
    // Works on the absolute value in long long, so INT_MIN needs no special case.
    const long long a = std::llabs(static_cast<long long>(offset_minutes));
    char buf[32];
    // The leading space only reserves room for the sign. For -330, a is 330, giving " 0530", and
    // the sign then makes it "-0530".
    std::snprintf(buf, sizeof buf, " %02lld%02lld", a / 60, a % 60);
    buf[0] = offset_minutes >= 0 ? '+' : '-';
    return buf;
}

std::string FormatInternetDate(DateTime moment, const TimeZoneSource& zone) {
    const DateTimeParts p = DecodeDateTime(moment);
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", p.hour, p.minute, p.second);
    const std::string zone_text = FormatZoneOffset(LocalZoneOffset(zone));
    char buf[64];
    // The indexes assume day_of_week runs 1..7 from Sunday and month runs 1..12.
    std::snprintf(buf, sizeof buf, "%s, %d %s %d %s %s", kDayNames[p.day_of_week - 1], p.day,
                  kMonthNames[p.month - 1], p.year, time, zone_text.c_str());
    return buf;
}

}  // namespace smtpclt::mime
