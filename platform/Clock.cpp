/*
 * Gives RealClock its reading of the C library's local time and keeps one shared RealClock for the
 * whole process.
 */
#include "platform/Clock.h"

#include <ctime>

#include "platform/Error.h"

namespace smtpclt::platform {

DateTime RealClock::Now() const {
    std::timespec ts{};
    std::tm local{};
    // localtime_r is not required to apply TZ itself, so tzset picks up the current value first.
    tzset();
    // Either call failing raises Error. Milliseconds come from tv_nsec by truncation, so 123999999
    // ns gives 123.
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || localtime_r(&ts.tv_sec, &local) == nullptr)
        throw Error("The local date and time cannot be read.");
    // A leap second shows as the 59th.
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec > 59 ? 59 : local.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
}

const Clock& SystemClock() {
    // Built on the first call, with thread-safe initialisation. It holds no state, so every caller
    // can share it.
    static const RealClock kClock;
    return kClock;
}

}  // namespace smtpclt::platform
