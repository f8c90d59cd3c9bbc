#pragma once
#include <string>
#include <string_view>

#include "platform/ByteSink.h"

namespace smtpclt::cli {

// A sink onto a file descriptor (standard output for --dry-run), gathering
// small writes. A failed write raises net::SocketError with the number of
// its errno, as a failed send would.
class FdSink : public platform::ByteSink {
public:
    explicit FdSink(int fd) : fd_(fd) {}

    void Write(std::string_view bytes) override;
    // Hands everything gathered to the descriptor.
    void Flush();

private:
    void WriteAll(std::string_view bytes);

    int fd_;
    std::string pending_;
};

}  // namespace smtpclt::cli
