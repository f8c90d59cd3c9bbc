#pragma once
#include <memory>

namespace smtpclt::platform {

// Which time a zone is keeping now, as the zone information reports it.
// kUnknown means the zone has no daylight saving at all. Sources may report
// any other value; readers treat it as a failure.
enum class TimeZoneId : int { kUnknown = 0, kStandard = 1, kDaylight = 2, kInvalid = -1 };

// Biases in minutes, where UTC = local time + bias: the base bias plus the
// extra bias of the time in effect.
struct TimeZoneInformation {
    TimeZoneId id = TimeZoneId::kInvalid;
    int bias = 0;
    int standard_bias = 0;
    int daylight_bias = 0;
};

// Where the local zone comes from; injectable so dates written in tests do not
// depend on the machine.
class TimeZoneSource {
public:
    virtual ~TimeZoneSource() = default;
    virtual TimeZoneInformation Read() const = 0;
};

// The C library's idea of local time now (TZ honoured, re-read on every call).
// Reports the whole offset in effect as Bias, with both extra biases 0;
// kInvalid when the current time or its local form cannot be had.
class LibcTimeZone : public TimeZoneSource {
public:
    TimeZoneInformation Read() const override;
};

// A zone fixed by the caller.
class FixedTimeZone : public TimeZoneSource {
public:
    explicit FixedTimeZone(TimeZoneInformation info) : info_(info) {}
    TimeZoneInformation Read() const override { return info_; }

private:
    TimeZoneInformation info_;
};

// The process's system zone source.
const TimeZoneSource& SystemTimeZone();

}  // namespace smtpclt::platform
