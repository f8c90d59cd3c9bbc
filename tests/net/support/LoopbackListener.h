#pragma once
#include <string>
#include <vector>

namespace smtpclt::net {

// Whether ::1 can be bound on this machine (IPv6 on the loopback interface).
bool Ipv6LoopbackUsable();

// A listening socket on 127.0.0.1 (or ::1, on a given port) for connection
// tests. Accepted peers are plain descriptors the test reads and writes itself;
// everything is closed when the listener goes. Raises std::runtime_error when
// the address and port cannot be bound.
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 16, const std::string& address = "127.0.0.1", int port = 0);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int Port() const { return port_; }
    int Handle() const { return fd_; }

    // The next waiting connection, or -1 when none comes within timeoutMs.
    int Accept(int timeout_ms = 2000);

    // Fills the accept queue so that further connects hang in SYN_SENT (the
    // listener must have been made with backlog 0). Gives whether a further
    // connect was seen to hang.
    bool FillBacklog();

    // Closes an accepted peer; with reset the client sees a reset rather
    // than an orderly end.
    void ClosePeer(int fd, bool reset = false);

private:
    int fd_ = -1;
    int port_ = 0;
    bool ipv6_ = false;
    std::vector<int> owned_;
};

// Raw helpers on a peer descriptor.
void SendAll(int fd, const std::string& bytes);
// Reads until count bytes have come, the peer closes, or timeoutMs passes.
std::string ReceiveUpTo(int fd, std::size_t count, int timeout_ms = 2000);
// A loopback port with nothing listening on it, kept so until released.
class RefusingPort {
public:
    explicit RefusingPort(const std::string& address = "127.0.0.1", int port = 0);
    ~RefusingPort();
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace smtpclt::net
