#pragma once
#include "net/Transport.h"

namespace smtpclt::cli {

// An I/O handler that writes to a file descriptor and never receives: lets
// the message writer put a message on standard output (--dry-run).
class FdTransport : public net::Transport {
public:
    explicit FdTransport(int fd) : fd_(fd) {}

    void CloseHandler() override { open_ = false; }
    void ConnectHandler(const std::string&, int, const std::string&, int, int, int, int) override {
        open_ = true;
    }
    bool HandlerConnected() override { return open_; }
    bool WaitReadable(int) override { return false; }
    int ReceiveRaw(void*, int) override { return 0; }
    int SendRaw(const void* buffer, int length) override;

private:
    int fd_;
    bool open_ = false;
};

}  // namespace smtpclt::cli
