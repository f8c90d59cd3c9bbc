#pragma once
#include "platform/DateTime.h"

// Source of the current local date and time; injectable so the moments a
// message carries can be fixed in tests.
class TClock {
public:
    virtual ~TClock() = default;
    virtual TDateTime Now() const = 0;
};

// Local time of the C library (TZ honoured), to the millisecond.
class TSystemClock : public TClock {
public:
    TDateTime Now() const override;
};

// Always the same moment.
class TFixedClock : public TClock {
public:
    explicit TFixedClock(TDateTime moment) : moment_(moment) {}
    TDateTime Now() const override { return moment_; }

private:
    TDateTime moment_;
};

// The process's system clock.
const TClock& SystemClock();
