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

int BoundLoopbackSocket(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

LoopbackListener::LoopbackListener(int backlog) {
    fd_ = BoundLoopbackSocket(port_);
    if (::listen(fd_, backlog) != 0) throw std::runtime_error("listen");
}

LoopbackListener::~LoopbackListener() {
    for (int fd : owned_) ::close(fd);
    ::close(fd_);
}

int LoopbackListener::Accept(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return -1;
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) owned_.push_back(fd);
    return fd;
}

bool LoopbackListener::FillBacklog() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    for (int i = 0; i < 16; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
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
        ssize_t n = ::send(fd, bytes.data() + pos, bytes.size() - pos, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send");
        pos += static_cast<std::size_t>(n);
    }
}

std::string ReceiveUpTo(int fd, std::size_t count, int timeout_ms) {
    std::string got;
    char buf[65536];
    while (got.size() < count) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) != 1) break;
        ssize_t n = ::recv(fd, buf, std::min(sizeof buf, count - got.size()), 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

void LoopbackListener::ClosePeer(int fd, bool reset) {
    auto it = std::find(owned_.begin(), owned_.end(), fd);
    if (it == owned_.end()) return;
    owned_.erase(it);
    if (reset) {
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd);
}

RefusingPort::RefusingPort() { fd_ = BoundLoopbackSocket(port_); }

RefusingPort::~RefusingPort() { ::close(fd_); }

}  // namespace smtpclt::net
