#pragma once
#include <string>

#include "platform/DateTime.h"
#include "platform/Error.h"
#include "platform/TimeZone.h"

namespace smtpclt::mime {

// The local zone offset cannot be learned.
class TimeZoneError : public Error {
public:
    TimeZoneError() : Error("Failed attempting to retrieve time zone information.") {}
};

// Minutes by which local time is ahead of UTC now (east positive), from the
// zone's effective bias. Raises TimeZoneError when the zone
// reports anything but unknown, standard or daylight time.
int LocalZoneOffset(const platform::TimeZoneSource& zone = platform::SystemTimeZone());

// "+hhmm" / "-hhmm"; zero is "+0000".
std::string FormatZoneOffset(int offset_minutes);

// RFC 822 date-time of a local moment, e.g. "Tue, 5 Mar 2024 09:07:03 +0100".
// The zone text is the offset in effect now, whatever the moment.
std::string FormatInternetDate(platform::DateTime moment,
                               const platform::TimeZoneSource& zone = platform::SystemTimeZone());

}  // namespace smtpclt::mime
