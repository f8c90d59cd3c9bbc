#pragma once
#include <string_view>

#include "platform/ByteSink.h"

namespace smtpclt::app {

// A sink onto a file descriptor (standard output for smtpclt-send --dry-run);
// the DATA sink in front of it gathers the writes. A failed write raises
// net::SocketError with the number of its errno, as a failed send would.
class FdSink : public platform::ByteSink {
public:
    explicit FdSink(int fd) : fd_(fd) {}

    void Write(std::string_view bytes) override;

private:
    int fd_;
};

}  // namespace smtpclt::app
