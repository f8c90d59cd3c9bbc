#pragma once
#include <chrono>
#include <functional>
#include <optional>

#include "smtp/Failure.h"

namespace smtpclt::app {

// How often and how long a send is tried again after a failure another
// attempt may mend.
struct RetryOptions {
    int retries = 0;                                    // --retry N: further attempts after the first
    std::chrono::milliseconds delay{1000};              // --retry-delay: the wait before the first retry
    std::optional<std::chrono::milliseconds> max_time;  // --retry-max-time: no attempt starts after it
};

// Whether another attempt may mend a failure, and never one that may have
// delivered the message: a connect refused or timed out, a TLS handshake
// broken off, a connection dropped or silent before the final ".", a 421 or
// any other 4xx reply. Never a message whose final "." went unanswered, a
// 5xx, a refused login, a certificate, a name that does not resolve, or a
// fault of the command line or of a file.
bool IsRetryable(const smtp::Failure& failure);

// The waits between attempts: the n-th retry waits delay * 2^(n-1), at most
// ten minutes, times a random factor in [0.5, 1.0] so that jobs started
// together (cron) do not retry together.
class RetrySchedule {
public:
    // random01 gives numbers in [0, 1]; null: a generator seeded from
    // std::random_device.
    explicit RetrySchedule(RetryOptions options, std::function<double()> random01 = nullptr);

    // The wait before the next attempt, given the time since the first one
    // started; none when the retries are used up or the next attempt would
    // start after max_time.
    std::optional<std::chrono::milliseconds> NextDelay(std::chrono::milliseconds elapsed);
    // 1 for the first attempt, one more for each wait NextDelay gave.
    int attempt() const { return attempt_; }

private:
    RetryOptions options_;
    std::function<double()> random01_;
    int attempt_ = 1;
};

}  // namespace smtpclt::app
