/*
 * A Transport for benchmarks: Connect only marks it open, reads never find data, and SendRaw
 * counts bytes and calls and reports every byte as written.
 */
#pragma once
#include <cstdint>

#include "net/Transport.h"

using smtpclt::net::Transport;

// A connection end that takes every byte and keeps none.
class DiscardTransport : public Transport {
public:
    std::int64_t bytes_sent = 0;
    std::int64_t sends = 0;

    void Connect(const smtpclt::net::ConnectionOptions&, const smtpclt::net::StatusEvent&) override {
        open_ = true;
    }
    void Close() override { open_ = false; }
    bool IsOpen() override { return open_; }
    // Never readable, and a receive yields 0 bytes, so nothing is ever read back.
    bool WaitReadable(smtpclt::net::Timeout) override { return false; }
    int ReceiveRaw(void*, int) override { return 0; }
    int SendRaw(const void*, int length) override {
        bytes_sent += length;
        ++sends;
        return length;
    }

private:
    bool open_ = false;
};
