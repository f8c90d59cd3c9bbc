#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace smtpclt::cli {

// A one-line progress bar on a terminal: bytes written of the expected total,
// a percentage and the rate, redrawn at most ten times a second.
class ProgressBar {
public:
    explicit ProgressBar(std::FILE* out) : out_(out), start_(Clock::now()) {}

    void Update(std::int64_t written, std::int64_t expected);
    // Draws the final state and ends the line, when anything was drawn.
    void Finish(bool complete);

    // The bar's text for the numbers (for tests).
    static std::string Render(std::int64_t written, std::int64_t expected, double seconds);

private:
    using Clock = std::chrono::steady_clock;
    std::FILE* out_;
    Clock::time_point start_;
    Clock::time_point last_draw_{};
    bool drawn_ = false;
    std::int64_t written_ = 0;
    std::int64_t expected_ = 0;
};

}  // namespace smtpclt::cli
