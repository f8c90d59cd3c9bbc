/*
 * Loopback-only socket helpers for connection tests. A listener accepts peers and tracks each
 * accepted or filler descriptor in owned_, so ClosePeer and the destructor are the only places
 * they get closed. A refusing port holds a bound but never-listening socket. Free functions send
 * and receive raw bytes on a peer descriptor. Every socket is created through BoundLoopbackSocket,
 * which binds first and then reads back the real port.
 */
#include "net/support/LoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace smtpclt::net {

namespace {

// Fills addr with the loopback address (127.0.0.1 or ::1) and port; gives its length.
socklen_t LoopbackAddress(const std::string& address, int port, sockaddr_storage& addr) {
    // Zeroing first leaves no stray bytes in the unused tail of the storage or in the IPv6 flow
    // and scope fields.
    addr = {};
    if (address == "::1") {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(addr);
        in6.sin6_family = AF_INET6;
        in6.sin6_addr = in6addr_loopback;
        in6.sin6_port = htons(static_cast<uint16_t>(port));
        return sizeof in6;
    }
    if (address != "127.0.0.1") throw std::runtime_error("loopback addresses only: " + address);
    auto& in = reinterpret_cast<sockaddr_in&>(addr);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in.sin_port = htons(static_cast<uint16_t>(port));
    return sizeof in;
}

// The port is both input and output: 0 asks the kernel for a free port, and getsockname then
// writes the chosen one back. For example, 0 in gives something like 41237 out, which the caller
// stores as its Port().
int BoundLoopbackSocket(const std::string& address, int& port) {
    sockaddr_storage addr{};
    socklen_t len = LoopbackAddress(address, port, addr);
    int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    // On a failed bind the descriptor is closed before throwing, so a taken port or a missing ::1
    // leaks nothing.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        ::close(fd);
        throw std::runtime_error("bind " + address + " port " + std::to_string(port));
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(addr).sin6_port
                                            : reinterpret_cast<sockaddr_in&>(addr).sin_port);
    return fd;
}

}  // namespace

// Probes by binding ::1 on a kernel-chosen port and closing the socket at once. Any runtime_error
// raised along the way, from socket or bind, counts as unusable.
bool Ipv6LoopbackUsable() {
    try {
        int port = 0;
        ::close(BoundLoopbackSocket("::1", port));
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

LoopbackListener::LoopbackListener(int backlog, const std::string& address, int port) : port_(port) {
    // Remembered so that FillBacklog can later connect to the same address family.
    ipv6_ = address == "::1";
    fd_ = BoundLoopbackSocket(address, port_);
    // Until listen, connects to this port are refused. That is the state RefusingPort keeps on
    // purpose.
    if (::listen(fd_, backlog) != 0) throw std::runtime_error("listen");
}

LoopbackListener::~LoopbackListener() {
    // Accepted peers and filler connections are closed before the listener itself.
    for (int fd : owned_) ::close(fd);
    ::close(fd_);
}

int LoopbackListener::Accept(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout (poll gives 0) and a poll error both give -1. No accept is tried then, so the call
    // never blocks past timeout_ms.
    if (::poll(&p, 1, timeout_ms) != 1) return -1;
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Only successful accepts are tracked, so the destructor and ClosePeer never touch a negative
    // descriptor.
    if (fd >= 0) owned_.push_back(fd);
    return fd;
}

bool LoopbackListener::FillBacklog() {
    sockaddr_storage addr{};
    const socklen_t len = LoopbackAddress(ipv6_ ? "::1" : "127.0.0.1", port_, addr);
    // At most 16 non-blocking connects are made. Each one that finishes within 300 ms is kept open
    // so it holds a queue slot. The first one that does not finish shows that the queue is full.
    // If all 16 finish, the result is false.
    for (int i = 0; i < 16; ++i) {
        int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 300) == 1) {
            owned_.push_back(fd);  // completed: it now occupies the queue
            continue;
        }
        ::close(fd);  // this one hangs: the queue is full
        return true;
    }
    return false;
}

void SendAll(int fd, const std::string& bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE.
        // The loop resends the remainder after a partial send.
        ssize_t n = ::send(fd, bytes.data() + pos, bytes.size() - pos, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send");
        pos += static_cast<std::size_t>(n);
    }
}

std::string ReceiveUpTo(int fd, std::size_t count, int timeout_ms) {
    std::string got;
    char buf[65536];
    // The timeout applies to each wait, not to the whole call. The request is capped at count
    // minus what has already arrived, so no more than count bytes are ever read.
    while (got.size() < count) {
        pollfd p{fd, POLLIN, 0};
        // On a timeout, a poll error, a peer close (recv gives 0) or a recv error, the bytes read
        // so far are returned, which may be fewer than count.
        if (::poll(&p, 1, timeout_ms) != 1) break;
        ssize_t n = ::recv(fd, buf, std::min(sizeof buf, count - got.size()), 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

void LoopbackListener::ClosePeer(int fd, bool reset) {
    auto it = std::find(owned_.begin(), owned_.end(), fd);
    // Descriptors the listener does not own are ignored. That keeps a repeated ClosePeer from
    // closing a number that may have been reused.
    if (it == owned_.end()) return;
    owned_.erase(it);
    if (reset) {
        // Linger on with a zero time makes close send a reset at once instead of a normal FIN.
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd);
}

// Binding without listen holds the port so nothing else can take it, while connects to it get
// refused.
RefusingPort::RefusingPort(const std::string& address, int port) : port_(port) {
    fd_ = BoundLoopbackSocket(address, port_);
}

// Releasing the port lets other binds take it again.
RefusingPort::~RefusingPort() { ::close(fd_); }

}  // namespace smtpclt::net
