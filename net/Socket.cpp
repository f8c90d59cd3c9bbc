/*
 * Manages one client TCP socket through a stack that outlives it. AcquireSocket marks it open, the
 * caller sets the wanted local ip, port, port range and no_delay, and ConnectPeer races the usable
 * remote addresses through ConnectRace. Each attempt's socket is made, bound and optioned by
 * OpenAttempt, and the winner's descriptor is kept. lock_ guards the open and connecting flags,
 * the descriptor and the per-connect eventfd. This lets WakeConnect or ReleaseSocket on another
 * thread end a running connect, with ReleaseSocket waiting on connect_done_ until ConnectPeer has
 * left.
 */
#include "net/Socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "net/SocketErrors.h"

namespace smtpclt::net {

namespace {

// Builds exception texts such as "Invalid Port Range (6000 - 5000)".
std::string RangeText(const char* head, int low, int high) {
    return std::string(head) + " (" + std::to_string(low) + " - " + std::to_string(high) + ")";
}

}  // namespace

InvalidPortRangeError::InvalidPortRangeError(int low, int high)
    : SocketHandleError(RangeText("Invalid Port Range", low, high)) {}

PortRangeBindError::PortRangeBindError(int low, int high)
    : SocketHandleError(RangeText("Can not bind in port range", low, high)) {}

// The constructor starts from a cleared state, including the local binding.
Socket::Socket(SocketApi& stack) : stack_(stack) { ClearBinding(true); }

Socket::~Socket() { ReleaseSocket(); }

bool Socket::SocketOpen() const {
    std::lock_guard<std::mutex> guard(lock_);
    return socket_open_;
}

// Any earlier socket is released first, so reopening never leaks a descriptor. The socket is
// marked open, but its descriptor stays invalid until a connect succeeds.
void Socket::AcquireSocket() {
    ReleaseSocket();
    std::lock_guard<std::mutex> guard(lock_);
    os_socket_ = kInvalidSocket;
    socket_open_ = true;
}

void Socket::WakeConnect() {
    std::lock_guard<std::mutex> guard(lock_);
    // A wake-up between the caller's last check and the connect's start must
    // not be lost: the connect would run its whole time-out.
    if (!connecting_) wake_requested_ = true;
    // If a connect is running, it is also signalled at once through its eventfd.
    SignalConnect();
}

// Writing 1 to the eventfd makes it readable, which is what ConnectRace::Run is given to watch.
// Without a running connect or a handle there is nothing to wake.
void Socket::SignalConnect() {
    if (!connecting_ || wake_handle_ < 0) return;
    std::uint64_t one = 1;
    (void)!::write(wake_handle_, &one, sizeof one);
}

// Clearing socket_open_ first makes a ConnectPeer that has not yet taken the lock fail with 10009.
// A running one is signalled, and the wait releases lock_ until the Done guard in ConnectPeer
// clears connecting_.
void Socket::ReleaseSocket() {
    std::unique_lock<std::mutex> guard(lock_);
    if (!socket_open_) return;
    socket_open_ = false;
    if (connecting_) {
        SignalConnect();
        connect_done_.wait(guard, [this] { return !connecting_; });
    }
    if (os_socket_ == kInvalidSocket) return;  // no connect was made
    SocketApi* stack = &stack_;
    // The sending side is shut down before the handle is closed.
    stack->ShutdownSocket(os_socket_, kShutdownSend);
    stack->CloseSocketHandle(os_socket_);
}

// With with_local false, the wanted local ip and port are kept while the remote fields are reset.
// A pending wake-up is always dropped here.
void Socket::ClearBinding(bool with_local) {
    std::lock_guard<std::mutex> guard(lock_);
    socket_open_ = false;
    wake_requested_ = false;
    os_socket_ = kInvalidSocket;
    if (with_local) {
        ip.clear();
        port = 0;
    }
    remote_ip.clear();
    remote_family = 0;
    remote_port = 0;
}

// A fixed port, or a range with either end 0, means a single bind (port 0 lets the system choose).
// Otherwise the range is searched: min 5000 and max 5002 try 5002, then 5001, then 5000. If every
// port is in use, PortRangeBindError(5000, 5002) is raised.
void Socket::BindLocal(SocketDescriptor socket, int family, const std::string& local_ip, int local_port) {
    if (local_port != 0 || client_port_min == 0 || client_port_max == 0) {
        if (!TryBindLocal(socket, family, local_ip, local_port)) throw BindError();
    } else if (client_port_min > client_port_max) {
        throw InvalidPortRangeError(client_port_min, client_port_max);
    } else {
        // From the top down: the highest free port wins.
        for (int candidate = client_port_max; candidate >= client_port_min; --candidate)
            if (TryBindLocal(socket, family, local_ip, candidate)) return;
        throw PortRangeBindError(client_port_min, client_port_max);
    }
}

// Gives false only when the bind failed with "address in use", so the range search can move on.
// Any other bind failure raises SocketError from CheckSocketResult.
bool Socket::TryBindLocal(SocketDescriptor socket, int family, const std::string& local_ip, int local_port) {
    SocketApi* stack = &stack_;
    const int result = stack->BindSocket(socket, family, local_port, local_ip);
    return !stack->CheckSocketResult(result, {SocketErrorCode::kAddressInUse});
}

SocketDescriptor Socket::OpenAttempt(const SocketAddress& remote, const std::string& local_ip,
                                     int local_port) {
    // A socket the family cannot have (no IPv6 here) fails this attempt only.
    const SocketDescriptor socket = stack_.RawSocket(remote.family, kSockStream, 0);
    if (socket == kInvalidSocket) return kInvalidSocket;
    // Any exception from binding or options closes this attempt's socket before it propagates, so
    // the descriptor does not leak.
    try {
        // Without a wanted binding the connect binds by itself.
        const bool wanted =
            !local_ip.empty() || local_port != 0 || (client_port_min != 0 && client_port_max != 0);
        if (wanted) BindLocal(socket, remote.family, local_ip, local_port);
        if (no_delay) {
            const std::int32_t on = 1;
            stack_.CheckSocketResult(
                stack_.SetSocketOption(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on));
        }
    } catch (...) {
        stack_.CloseSocketHandle(socket);
        throw;
    }
    return socket;
}

int Socket::ConnectPeer(const std::vector<SocketAddress>& remotes, Timeout timeout,
                        const ConnectRace::AttemptEvent& on_attempt) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The open check and the wake-up check happen under the same lock that WakeConnect and
        // ReleaseSocket take, so neither can slip in unseen before connecting_ is set.
        if (!socket_open_ || wake_requested_) {
            // Closed or woken before the connect began, as a close under a running connect reports.
            SocketApi::SetLastSocketError(SocketErrorCode::kBadDescriptor);
            return kSocketError;
        }
        // The eventfd is non-blocking, so the write in SignalConnect never stalls while lock_ is
        // held.
        wake_handle_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_handle_ < 0) {
            // Without a way to wake it, a connect could not be abandoned.
            SocketApi::SetLastSocketError(SocketErrorFromErrno(errno));
            return kSocketError;
        }
        // From here WakeConnect signals instead of remembering, and ReleaseSocket waits.
        connecting_ = true;
    }
    // Whatever happens below, a waiting ReleaseSocket must be let go.
    struct Done {
        Socket* self;
        // The destructor runs on every return or exception after this point. It closes the eventfd
        // and wakes any ReleaseSocket blocked on connect_done_.
        ~Done() {
            std::lock_guard<std::mutex> guard(self->lock_);
            self->connecting_ = false;
            if (self->wake_handle_ >= 0) ::close(self->wake_handle_);
            self->wake_handle_ = -1;
            self->connect_done_.notify_all();
        }
    } done{this};

    // A local address binds the connect to its own family.
    const std::string local_ip = ip;
    const int local_port = port;
    std::vector<SocketAddress> usable;
    for (const SocketAddress& remote : remotes)
        if (local_ip.empty() || (remote.family == kPfInet) == SocketApi::IsDottedAddress(local_ip))
            usable.push_back(remote);
    if (usable.empty()) {
        // Error 10047 is reported when the local address rules out every remote.
        SocketApi::SetLastSocketError(SocketErrorCode::kAddressFamilyNotSupported);
        return kSocketError;
    }

    ConnectRace race(
        stack_, [&](const SocketAddress& remote) { return OpenAttempt(remote, local_ip, local_port); },
        on_attempt);
    const int result = race.Run(usable, wake_handle_, timeout);
    // A nonzero result is passed through unchanged: -1 with the error recorded, or
    // kConnectTimedOut.
    if (result != 0) return result;
    {
        // From here a ReleaseSocket (waiting for this connect) closes the winner.
        std::lock_guard<std::mutex> guard(lock_);
        // The descriptor is published under lock_, so a ReleaseSocket waiting on this connect
        // closes the winner.
        os_socket_ = race.Winner();
    }
    RefreshLocal();
    RefreshRemote();
    return 0;
}

void Socket::RefreshLocal() {
    const SocketAddress local = stack_.LocalSocketAddress(os_socket_);
    ip = local.ip;
    port = local.port;
}

void Socket::RefreshRemote() {
    const SocketAddress remote = stack_.PeerSocketAddress(os_socket_);
    remote_ip = remote.ip;
    remote_family = remote.family;
    remote_port = remote.port;
}

bool Socket::SocketReadable(Timeout timeout) {
    // With exactly one socket in the list, SelectSockets gives 1 only when it is readable. A
    // time-out (0) or a failure (-1) both give false.
    if (!SocketOpen()) throw ConnectionClosedError();
    SocketList read_list{os_socket_};
    return stack_.SelectSockets(&read_list, nullptr, nullptr, timeout) == 1;
}

int Socket::HandleReceive(void* buffer, int length) {
    return stack_.ReceiveBytes(os_socket_, buffer, length, 0);
}

int Socket::HandleSend(const void* buffer, int length) {
    return stack_.SendBytes(os_socket_, buffer, length, 0);
}

// A failing option raises SocketError rather than returning -1.
void Socket::SetOption(int level, int option, const void* value, int length) {
    SocketApi* stack = &stack_;
    stack->CheckSocketResult(stack->SetSocketOption(os_socket_, level, option, value, length));
}

}  // namespace smtpclt::net
