/*
 * Tracks the bytes written against a maximum that is clamped at zero, and whether writing is under
 * way.
 */
#include "app/SendProgress.h"

void TSendProgress::WorkBegin(std::int64_t maximum) {
    current_ = 0;
    maximum_ = maximum > 0 ? maximum : 0;
    writing_ = true;
}

void TSendProgress::Work(std::int64_t count) { current_ = count; }

void TSendProgress::WorkEnd() { writing_ = false; }
