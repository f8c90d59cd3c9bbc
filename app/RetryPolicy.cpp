#include "app/RetryPolicy.h"

#include <algorithm>
#include <memory>
#include <random>
#include <utility>

namespace smtpclt::app {

namespace {

using smtp::FailureKind;
using smtp::FailureStage;

constexpr std::chrono::milliseconds kLongestWait = std::chrono::minutes(10);
// RFC 5321 section 3.8: 421, the service is closing the channel.
constexpr std::int32_t kServiceClosing = 421;

bool IsTransient(std::int32_t reply_code) { return reply_code >= 400 && reply_code <= 499; }

}  // namespace

bool IsRetryable(const smtp::Failure& failure) {
    switch (failure.kind) {
        case FailureKind::kConnectFailed:
        case FailureKind::kTlsFailed:
            return true;
        case FailureKind::kReadTimedOut:
        case FailureKind::kConnectionClosed:
            // After the final "." the message may have been taken: that is
            // kOutcomeUnknown, but a stage saying so is never retried either.
            return failure.stage != FailureStage::kEndOfData;
        case FailureKind::kRefused:
            // RFC 5321 section 4.2.1: 4yz, the same command may succeed later;
            // 421 at any stage included. A 4xx to the final "." took nothing.
            return failure.reply_code == kServiceClosing || IsTransient(failure.reply_code);
        default:
            return false;
    }
}

RetrySchedule::RetrySchedule(RetryOptions options, std::function<double()> random01)
    : options_(options), random01_(std::move(random01)) {
    if (!random01_) {
        auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
        random01_ = [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
    }
}

std::optional<std::chrono::milliseconds> RetrySchedule::NextDelay(std::chrono::milliseconds elapsed) {
    const int retry = attempt_;  // the n-th retry follows the n-th attempt
    if (retry > options_.retries) return std::nullopt;
    // delay * 2^(n-1), doubled step by step so a large n cannot overflow.
    std::chrono::milliseconds wait = std::min(options_.delay, kLongestWait);
    for (int n = 1; n < retry && wait.count() > 0 && wait < kLongestWait; ++n)
        wait = std::min(wait * 2, kLongestWait);
    const double factor = 0.5 + 0.5 * std::clamp(random01_(), 0.0, 1.0);
    wait = std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(wait.count()) * factor));
    if (options_.max_time && elapsed + wait > *options_.max_time) return std::nullopt;
    ++attempt_;
    return wait;
}

}  // namespace smtpclt::app
