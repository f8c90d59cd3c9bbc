/*
 * Formats a moment as an Internet message date with English day and month names and the local zone
 * offset. LocalZoneOffset derives the offset from the zone source's bias, and FormatZoneOffset
 * writes it as a sign and four digits.
 */
#include "message/InternetDate.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Fixed English names; never the user's locale.
const char* const DayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// The bias is the number of minutes added to local time to get UTC, so the offset east of UTC is
// its negation: a bias of 300 gives -300.
int LocalZoneOffset(const TTimeZoneSource& zone) {
    const TTimeZoneInformation info = zone.Read();
    long long bias;
    switch (info.Id) {
        case TTimeZoneId::tiUnknown: bias = info.Bias; break;
        case TTimeZoneId::tiStandard: bias = static_cast<long long>(info.Bias) + info.StandardBias; break;
        case TTimeZoneId::tiDaylight: bias = static_cast<long long>(info.Bias) + info.DaylightBias; break;
        default: throw EIdFailedToRetreiveTimeZoneInfo();
    }
    // No real zone is a day or more away from UTC.
    if (bias <= -24 * 60 || bias >= 24 * 60) throw EIdFailedToRetreiveTimeZoneInfo();
    return static_cast<int>(-bias);
}

std::string FormatZoneOffset(int offsetMinutes) {
    const long long a = std::llabs(static_cast<long long>(offsetMinutes));
    char buf[32];
    // Example: -330 gives a = 330 and the digits "0530", and the leading blank is then overwritten
    // by the sign, giving "-0530".
    std::snprintf(buf, sizeof buf, " %02lld%02lld", a / 60, a % 60);
    buf[0] = offsetMinutes >= 0 ? '+' : '-';
    return buf;
}

std::string FormatInternetDate(TDateTime moment, const TTimeZoneSource& zone) {
    const TDateTimeParts p = DecodeDateTime(moment);
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", p.Hour, p.Minute, p.Second);
    const std::string zoneText = FormatZoneOffset(LocalZoneOffset(zone));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %d %s %d %s %s", DayNames[p.DayOfWeek - 1], p.Day,
                  MonthNames[p.Month - 1], p.Year, time, zoneText.c_str());
    return buf;
}
