#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/ByteSink.h"

namespace smtpclt::platform {

// Passes every byte on to its target and tells the running total: at most
// once per step of bytes while writing, and once more at Finish, so a
// progress display sees the real bytes without a call per line.
class CountingSink : public ByteSink {
public:
    using CountEvent = std::function<void(std::int64_t total)>;

    CountingSink(ByteSink& target, CountEvent on_count, std::int64_t step = 32768)
        : target_(target), on_count_(std::move(on_count)), step_(step) {}

    void Write(std::string_view bytes) override {
        target_.Write(bytes);
        total_ += static_cast<std::int64_t>(bytes.size());
        if (on_count_ && total_ - told_ >= step_) Tell();
    }
    // Tells the final total when it has not been told yet.
    void Finish() {
        if (on_count_ && total_ != told_) Tell();
    }
    std::int64_t total() const { return total_; }

private:
    void Tell() {
        told_ = total_;
        on_count_(total_);
    }

    ByteSink& target_;  // not owned
    CountEvent on_count_;
    std::int64_t step_;
    std::int64_t total_ = 0;
    std::int64_t told_ = 0;
};

}  // namespace smtpclt::platform
