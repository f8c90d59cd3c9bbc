#pragma once
#include <cstdint>

#include "net/Transport.h"

using smtpclt::net::Transport;

// A connection end that takes every byte and keeps none.
class DiscardTransport : public Transport {
public:
    std::int64_t bytes_sent = 0;
    std::int64_t sends = 0;

    void ConnectHandler(const std::string&, int, const std::string&, int, int, int, int) override {
        open_ = true;
    }
    void CloseHandler() override { open_ = false; }
    bool HandlerConnected() override { return open_; }
    bool WaitReadable(int) override { return false; }
    int ReceiveRaw(void*, int) override { return 0; }
    int SendRaw(const void*, int length) override {
        bytes_sent += length;
        ++sends;
        return length;
    }

private:
    bool open_ = false;
};
