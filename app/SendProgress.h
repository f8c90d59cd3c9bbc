#pragma once
#include <atomic>
#include <cstdint>

namespace smtpclt::app {

// How far the message being written has got, in bytes. The send writes it on
// its worker thread; the window reads it from its own.
class SendProgress {
public:
    // Bytes handed to the connection so far, and the expected total (0 when
    // not known).
    void Report(std::int64_t written, std::int64_t expected) {
        written_ = written;
        expected_ = expected > 0 ? expected : 0;
    }

    std::int64_t Written() const { return written_; }
    std::int64_t Expected() const { return expected_; }

private:
    std::atomic<std::int64_t> written_{0};
    std::atomic<std::int64_t> expected_{0};
};

}  // namespace smtpclt::app
