#include "platform/TimeZone.h"

#include <ctime>

TTimeZoneInformation TSystemTimeZone::Read() const {
    TTimeZoneInformation info;
    // localtime_r need not look at TZ again by itself.
    tzset();
    const std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) return info;
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return info;

    info.bias = static_cast<int>(-local.tm_gmtoff / 60);
    if (daylight == 0)
        info.id = TTimeZoneId::tiUnknown;
    else if (local.tm_isdst > 0)
        info.id = TTimeZoneId::tiDaylight;
    else if (local.tm_isdst == 0)
        info.id = TTimeZoneId::tiStandard;
    else
        info.id = TTimeZoneId::tiUnknown;
    return info;
}

const TTimeZoneSource& SystemTimeZone() {
    static const TSystemTimeZone kZone;
    return kZone;
}
