#pragma once
// A transport over memory for the fuzz targets: the server's bytes come in
// the pieces given, then the peer closes; every byte sent is kept.
#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

#include "net/TlsTransport.h"

namespace smtpclt::fuzz {

// A TLS transport in type only, so that a session takes it; it never speaks TLS.
class ScriptTransport : public net::TlsTransport {
public:
    // What each later receive call gives, in order.
    void AddInput(const std::string& piece) {
        if (!piece.empty()) input_.push_back(piece);
    }

    std::string written;  // every byte sent, in order
    // How much had been sent when the last bytes were received.
    std::size_t written_at_last_receive = 0;

    void Close() override { open_ = false; }
    void Connect(const net::ConnectionOptions&, const net::StatusEvent&) override { open_ = true; }
    bool IsOpen() override { return open_; }
    bool WaitReadable(net::Timeout timeout) override {
        if (!open_) throw net::ClosedSocketError();
        // A look without waiting finds the next piece only once the client
        // has sent something since it took the last one: a piece is the
        // server's answer, and the server answers what it was sent.
        if (timeout && timeout->count() == 0 && written.size() == written_at_last_receive) return false;
        return true;  // data, or the peer's close
    }
    int ReceiveRaw(void* buffer, int length) override {
        if (!open_) throw net::ClosedSocketError();
        if (input_.empty()) return 0;
        std::string& piece = input_.front();
        const std::size_t n = std::min(piece.size(), static_cast<std::size_t>(std::max(length, 0)));
        std::memcpy(buffer, piece.data(), n);
        piece.erase(0, n);
        written_at_last_receive = written.size();
        if (piece.empty()) input_.pop_front();
        return static_cast<int>(n);
    }
    int SendRaw(const void* buffer, int length) override {
        if (!open_) throw net::ClosedSocketError();
        written.append(static_cast<const char*>(buffer), static_cast<std::size_t>(length));
        return length;
    }

private:
    bool open_ = false;
    std::deque<std::string> input_;
};

}  // namespace smtpclt::fuzz
