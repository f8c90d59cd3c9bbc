/*
 * Reads the local zone from the C library and keeps one process-wide source for callers.
 */
#include "platform/TimeZone.h"

#include <ctime>

namespace smtpclt::platform {

TimeZoneInformation LibcTimeZone::Read() const {
    TimeZoneInformation info;
    // localtime_r need not look at TZ again by itself.
    tzset();
    const std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) return info;
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return info;

    // tm_gmtoff is seconds east of UTC: UTC+2 (7200) gives bias -120.
    info.bias = static_cast<int>(-local.tm_gmtoff / 60);
    // daylight 0 means the zone has no daylight rules; a negative tm_isdst means the library
    // cannot tell.
    if (daylight == 0)
        info.id = TimeZoneId::kUnknown;
    else if (local.tm_isdst > 0)
        info.id = TimeZoneId::kDaylight;
    else if (local.tm_isdst == 0)
        info.id = TimeZoneId::kStandard;
    else
        info.id = TimeZoneId::kUnknown;
    return info;
}

const TimeZoneSource& SystemTimeZone() {
    static const LibcTimeZone kZone;
    return kZone;
}

}  // namespace smtpclt::platform
