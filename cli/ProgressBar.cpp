/*
 * Draws the progress bar as a 32-character bracketed bar followed by the percent, the MiB written
 * and the rate. Update throttles redraws by steady-clock time, and Finish draws one last frame
 * that ends the line. Each frame starts with a carriage return, so it overwrites the one before.
 */
#include "cli/ProgressBar.h"

#include <algorithm>

namespace smtpclt::cli {

namespace {

constexpr int kWidth = 30;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

}  // namespace

std::string ProgressBar::Render(std::int64_t written, std::int64_t expected, double seconds) {
    // A zero expected total gives an empty bar and 0%; more written than expected is capped at
    // 100%.
    const double fraction =
        expected > 0 ? std::clamp(static_cast<double>(written) / static_cast<double>(expected), 0.0, 1.0)
                     : 0.0;
    // Example: 600 of 1000 bytes is 0.6, so 18 of the 30 cells become '#'.
    const int filled = static_cast<int>(fraction * kWidth);
    std::string bar(kWidth + 2, '-');
    bar.front() = '[';
    bar.back() = ']';
    bar.replace(1, static_cast<std::size_t>(filled), static_cast<std::size_t>(filled), '#');
    const double rate = seconds > 0 ? static_cast<double>(written) / kMiB / seconds : 0.0;
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, " %3d%%  %.1f MiB  %.1f MiB/s", static_cast<int>(fraction * 100),
                  static_cast<double>(written) / kMiB, rate);
    return bar + numbers;
}

void ProgressBar::Update(std::int64_t written, std::int64_t expected) {
    written_ = written;
    expected_ = expected;
    const auto now = Clock::now();
    // The first call always draws. Later calls within 100 ms only store the numbers, which Finish
    // uses.
    if (drawn_ && now - last_draw_ < kRedrawEvery) return;
    last_draw_ = now;
    drawn_ = true;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::fprintf(out_, "\r%s", Render(written, expected, seconds).c_str());
    std::fflush(out_);
}

void ProgressBar::Finish(bool complete) {
    if (!drawn_) return;
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    // On success a total that went stale is shown full: 900 written of 1000 becomes 1000 of 1000,
    // 100%.
    const std::int64_t written = complete ? std::max(written_, expected_) : written_;
    const std::int64_t expected = complete ? written : expected_;
    std::fprintf(out_, "\r%s\n", Render(written, expected, seconds).c_str());
    std::fflush(out_);
}

}  // namespace smtpclt::cli
