#pragma once
#include <atomic>
#include <cstdint>

// How far the message being written has got, in bytes. The send writes it on
// its worker thread; the window reads it from its own.
class TSendProgress {
public:
    // A write period begins; maximum is 0 when the size is not known.
    void WorkBegin(std::int64_t maximum);
    void Work(std::int64_t count);
    void WorkEnd();

    std::int64_t Current() const { return current_; }
    std::int64_t Maximum() const { return maximum_; }
    bool Writing() const { return writing_; }

private:
    std::atomic<std::int64_t> current_{0};
    std::atomic<std::int64_t> maximum_{0};
    std::atomic<bool> writing_{false};
};
