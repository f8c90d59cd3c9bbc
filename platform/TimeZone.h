#pragma once
#include <memory>

// Which time a zone is keeping now, as the zone information reports it.
// tiUnknown means the zone has no daylight saving at all. Sources may report
// any other value; readers treat it as a failure.
enum class TTimeZoneId : int { tiUnknown = 0, tiStandard = 1, tiDaylight = 2, tiInvalid = -1 };

// Biases in minutes, where UTC = local time + bias: the base bias plus the
// extra bias of the time in effect.
struct TTimeZoneInformation {
    TTimeZoneId id = TTimeZoneId::tiInvalid;
    int bias = 0;
    int standard_bias = 0;
    int daylight_bias = 0;
};

// Where the local zone comes from; injectable so dates written in tests do not
// depend on the machine.
class TTimeZoneSource {
public:
    virtual ~TTimeZoneSource() = default;
    virtual TTimeZoneInformation Read() const = 0;
};

// The C library's idea of local time now (TZ honoured, re-read on every call).
// Reports the whole offset in effect as Bias, with both extra biases 0;
// tiInvalid when the current time or its local form cannot be had.
class TSystemTimeZone : public TTimeZoneSource {
public:
    TTimeZoneInformation Read() const override;
};

// A zone fixed by the caller.
class TFixedTimeZone : public TTimeZoneSource {
public:
    explicit TFixedTimeZone(TTimeZoneInformation info) : info_(info) {}
    TTimeZoneInformation Read() const override { return info_; }

private:
    TTimeZoneInformation info_;
};

// The process's system zone source.
const TTimeZoneSource& SystemTimeZone();
