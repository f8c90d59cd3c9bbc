#pragma once
#include "platform/DateTime.h"

namespace smtpclt::platform {

// Source of the current local date and time; injectable so the moments a
// message carries can be fixed in tests.
class Clock {
public:
    virtual ~Clock() = default;
    virtual DateTime Now() const = 0;
};

// Local time of the C library (TZ honoured), to the millisecond.
class RealClock : public Clock {
public:
    DateTime Now() const override;
};

// Always the same moment.
class FixedClock : public Clock {
public:
    explicit FixedClock(DateTime moment) : moment_(moment) {}
    DateTime Now() const override { return moment_; }

private:
    DateTime moment_;
};

// The process's system clock.
const Clock& SystemClock();

}  // namespace smtpclt::platform
