#include "net/PosixSocketApi.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "net/SocketErrors.h"
#include "platform/HostName.h"

namespace smtpclt::net {

namespace {

// Records errno for LastSocketError and gives the failure result.
int Fail(int code = errno) {
    SocketApi::SetLastSocketError(SocketErrorFromErrno(code));
    return kSocketError;
}

// poll, resumed after a signal with what is left of the time-out.
int PollRetrying(pollfd* fds, nfds_t count, Timeout timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    for (;;) {
        int wait = -1;  // poll's own "no limit"
        if (timeout) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
        }
        int rc = ::poll(fds, count, wait);
        if (rc >= 0 || errno != EINTR) return rc;
    }
}

}  // namespace

namespace {

// The system's form of an address. An empty ip is any address of the family.
// Gives 0, or -1 with the error recorded when the text is no address of the family.
int ToSystemAddress(SocketApi& stack, int family, const std::string& ip, int port, sockaddr_storage& out,
                    socklen_t& length) {
    // A port outside 16 bits would silently wrap to another port.
    if (port < 0 || port > 65535) return Fail(EINVAL);
    out = {};
    const std::uint16_t net_port = stack.HostToNetwork(static_cast<std::uint16_t>(port));
    if (family == kPfInet) {
        auto& in = reinterpret_cast<sockaddr_in&>(out);
        in.sin_family = AF_INET;
        in.sin_port = net_port;
        if (ip.empty()) {
            in.sin_addr.s_addr = htonl(INADDR_ANY);
        } else {
            if (!SocketApi::IsDottedAddress(ip)) return Fail(EINVAL);
            auto bytes = stack.TextToAddress(ip);
            std::memcpy(&in.sin_addr, bytes.data(), bytes.size());
        }
        length = sizeof in;
        return 0;
    }
    if (family == kPfInet6) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(out);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = net_port;
        if (ip.empty())
            in6.sin6_addr = in6addr_any;
        else if (::inet_pton(AF_INET6, ip.c_str(), &in6.sin6_addr) != 1)
            return Fail(EINVAL);
        length = sizeof in6;
        return 0;
    }
    return Fail(EAFNOSUPPORT);
}

// Clears O_NONBLOCK: the rest of the stack reads and writes in blocking mode.
int SetBlocking(SocketDescriptor socket) {
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags == -1) return Fail();
    if ((flags & O_NONBLOCK) && ::fcntl(socket, F_SETFL, flags & ~O_NONBLOCK) == -1) return Fail();
    return 0;
}

}  // namespace

int PosixSocketApi::BindSocket(SocketDescriptor socket, int family, int port, const std::string& ip) {
    sockaddr_storage addr{};
    socklen_t length = 0;
    if (ToSystemAddress(*this, family, ip, port, addr, length) != 0) return kSocketError;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&addr), length) != 0) return Fail();
    return 0;
}

int PosixSocketApi::CloseSocketHandle(SocketDescriptor socket) {
    // A close interrupted by a signal has still released the descriptor on Linux.
    if (::close(socket) != 0 && errno != EINTR) return Fail();
    return 0;
}

int PosixSocketApi::StartConnect(SocketDescriptor socket, const SocketAddress& remote) {
    sockaddr_storage addr{};
    socklen_t length = 0;
    if (ToSystemAddress(*this, remote.family, remote.ip, remote.port, addr, length) != 0) return kSocketError;
    // Connect without blocking, so that the caller can wait for several
    // attempts and a wake-up at once; closing a socket does not wake a blocked connect.
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags == -1) return Fail();
    if (!(flags & O_NONBLOCK) && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == -1) return Fail();
    if (::connect(socket, reinterpret_cast<sockaddr*>(&addr), length) == 0) return SetBlocking(socket);
    // An interrupted non-blocking connect goes on in the background.
    if (errno == EINPROGRESS || errno == EINTR) return kConnectPending;
    return Fail();
}

int PosixSocketApi::FinishConnect(SocketDescriptor socket) {
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return Fail();
    if (error != 0) return Fail(error);
    return SetBlocking(socket);
}

std::string LocalHostName() { return platform::LocalHostName(); }

std::string PosixSocketApi::LocalHostName() { return net::LocalHostName(); }

std::uint16_t PosixSocketApi::HostToNetwork(std::uint16_t value) { return htons(value); }

std::uint16_t PosixSocketApi::NetworkToHost(std::uint16_t value) { return ntohs(value); }

int PosixSocketApi::ReceiveBytes(SocketDescriptor socket, void* buffer, int length, int flags) {
    for (;;) {
        ssize_t n = ::recv(socket, buffer, static_cast<std::size_t>(length), flags);
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return Fail();
    }
}

int PosixSocketApi::SelectSockets(SocketList* read_list, SocketList* write_list, SocketList* error_list,
                                  Timeout timeout) {
    // poll rather than select: select cannot take descriptors of 1024 and above.
    SocketList* lists[3] = {read_list, write_list, error_list};
    const short events[3] = {POLLIN, POLLOUT, POLLPRI};
    std::vector<pollfd> fds;
    std::vector<int> owner;  // index of the list each entry came from
    for (int i = 0; i < 3; ++i) {
        if (!lists[i]) continue;
        if (lists[i]->size() > kMaxWaitListSize) throw SocketSetFullError();
        for (auto s : *lists[i]) {
            fds.push_back({s, events[i], 0});
            owner.push_back(i);
        }
    }
    int rc = PollRetrying(fds.data(), fds.size(), timeout);
    if (rc < 0) return Fail();
    for (const auto& fd : fds)
        if (fd.revents & POLLNVAL) return Fail(EBADF);

    for (auto* list : lists)
        if (list) list->clear();
    int ready = 0;
    for (std::size_t k = 0; k < fds.size(); ++k) {
        short got = fds[k].revents;
        bool is_ready = false;
        switch (owner[k]) {
            case 0:
                is_ready = got & (POLLIN | POLLHUP | POLLERR);
                break;
            case 1:
                is_ready = got & (POLLOUT | POLLHUP | POLLERR);
                break;
            default:
                is_ready = got & POLLPRI;
                break;
        }
        if (is_ready) {
            lists[owner[k]]->push_back(fds[k].fd);
            ++ready;
        }
    }
    return ready;
}

int PosixSocketApi::SendBytes(SocketDescriptor socket, const void* buffer, int length, int flags) {
    // MSG_NOSIGNAL: a send to a closed peer must fail, not kill the process with SIGPIPE.
    for (;;) {
        ssize_t n = ::send(socket, buffer, static_cast<std::size_t>(length), flags | MSG_NOSIGNAL);
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return Fail();
    }
}

int PosixSocketApi::SetSocketOption(SocketDescriptor socket, int level, int option, const void* value,
                                    int length) {
    if (::setsockopt(socket, level, option, value, static_cast<socklen_t>(length)) != 0) return Fail();
    return 0;
}

SocketDescriptor PosixSocketApi::RawSocket(int family, int type, int protocol) {
    int s = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (s < 0) return Fail();
    return s;
}

int PosixSocketApi::ShutdownSocket(SocketDescriptor socket, int how) {
    if (::shutdown(socket, how) != 0) return Fail();
    return 0;
}

namespace {

SocketAddress AddressOf(SocketApi& stack, const sockaddr_storage& addr) {
    if (addr.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
        char text[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        return {kPfInet6, text, stack.NetworkToHost(in6.sin6_port)};
    }
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    std::array<std::uint8_t, 4> bytes;
    std::memcpy(bytes.data(), &in.sin_addr, bytes.size());
    return {in.sin_family, stack.AddressToText(bytes), stack.NetworkToHost(in.sin_port)};
}

}  // namespace

SocketAddress PosixSocketApi::PeerSocketAddress(SocketDescriptor socket) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    CheckSocketResult(::getpeername(socket, reinterpret_cast<sockaddr*>(&addr), &len) == 0 ? 0 : Fail());
    return AddressOf(*this, addr);
}

SocketAddress PosixSocketApi::LocalSocketAddress(SocketDescriptor socket) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    CheckSocketResult(::getsockname(socket, reinterpret_cast<sockaddr*>(&addr), &len) == 0 ? 0 : Fail());
    return AddressOf(*this, addr);
}

}  // namespace smtpclt::net
