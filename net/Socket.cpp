#include "net/Socket.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "net/SocketErrors.h"

namespace smtpclt::net {

namespace {

std::string RangeText(const char* head, int low, int high) {
    return std::string(head) + " (" + std::to_string(low) + " - " + std::to_string(high) + ")";
}

}  // namespace

InvalidPortRangeError::InvalidPortRangeError(int low, int high)
    : SocketHandleError(RangeText("Invalid Port Range", low, high)) {}

PortRangeBindError::PortRangeBindError(int low, int high)
    : SocketHandleError(RangeText("Can not bind in port range", low, high)) {}

Socket::Socket(SocketApi& stack) : stack_(stack) { ClearBinding(true); }

Socket::~Socket() { ReleaseSocket(); }

bool Socket::SocketOpen() const {
    std::lock_guard<std::mutex> guard(lock_);
    return socket_open_;
}

void Socket::AcquireSocket(int socket_type, int protocol) {
    ReleaseSocket();
    SocketDescriptor s = stack_.NewSocket(socket_type, protocol);
    std::lock_guard<std::mutex> guard(lock_);
    os_socket_ = s;
    socket_open_ = true;
}

void Socket::WakeConnect() {
    std::lock_guard<std::mutex> guard(lock_);
    SignalConnect();
}

void Socket::SignalConnect() {
    if (!connecting_ || wake_handle_ < 0) return;
    std::uint64_t one = 1;
    (void)!::write(wake_handle_, &one, sizeof one);
}

void Socket::ReleaseSocket() {
    std::unique_lock<std::mutex> guard(lock_);
    if (!socket_open_) return;
    socket_open_ = false;
    if (connecting_) {
        SignalConnect();
        connect_done_.wait(guard, [this] { return !connecting_; });
    }
    SocketApi* stack = &stack_;
    stack->ShutdownSocket(os_socket_, kShutdownSend);
    stack->CloseSocketHandle(os_socket_);
}

void Socket::ClearBinding(bool with_local) {
    std::lock_guard<std::mutex> guard(lock_);
    socket_open_ = false;
    os_socket_ = kInvalidSocket;
    if (with_local) {
        ip.clear();
        port = 0;
    }
    remote_ip.clear();
    remote_port = 0;
}

void Socket::BindLocal() {
    if (port != 0 || client_port_min == 0 || client_port_max == 0) {
        if (!TryBindLocal()) throw BindError();
    } else if (client_port_min > client_port_max) {
        throw InvalidPortRangeError(client_port_min, client_port_max);
    } else {
        BindInClientRange();
    }
}

bool Socket::TryBindLocal() {
    SocketApi* stack = &stack_;
    int result = stack->BindSocket(os_socket_, kPfInet, port, ip);
    if (stack->CheckSocketResult(result, {SocketErrorCode::kAddressInUse})) return false;
    RefreshLocal();
    return true;
}

void Socket::BindInClientRange() {
    for (int candidate = client_port_max; candidate >= client_port_min; --candidate) {
        port = candidate;
        if (TryBindLocal()) return;
    }
    throw PortRangeBindError(client_port_min, client_port_max);
}

void Socket::SetRemote(const std::string& ip, int port) {
    remote_ip = ip;
    remote_port = port;
}

int Socket::ConnectPeer(int family, int timeout) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!socket_open_) {
            // Closed before the connect began, as a close under a running connect reports.
            SocketApi::SetLastSocketError(SocketErrorCode::kBadDescriptor);
            return kSocketError;
        }
        wake_handle_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_handle_ < 0) {
            // Without a way to wake it, a connect could not be abandoned.
            SocketApi::SetLastSocketError(SocketErrorFromErrno(errno));
            return kSocketError;
        }
        connecting_ = true;
    }
    // Whatever happens below, a waiting ReleaseSocket must be let go.
    struct Done {
        Socket* self;
        ~Done() {
            std::lock_guard<std::mutex> guard(self->lock_);
            self->connecting_ = false;
            if (self->wake_handle_ >= 0) ::close(self->wake_handle_);
            self->wake_handle_ = -1;
            self->connect_done_.notify_all();
        }
    } done{this};

    int result = stack_.ConnectSocket(os_socket_, family, remote_port, remote_ip, wake_handle_, timeout);
    if (result == 0) {
        RefreshLocal();
        RefreshRemote();
    }
    return result;
}

void Socket::RefreshLocal() {
    const SocketAddress local = stack_.LocalSocketAddress(os_socket_);
    ip = local.ip;
    port = local.port;
}

void Socket::RefreshRemote() {
    const SocketAddress remote = stack_.PeerSocketAddress(os_socket_);
    remote_ip = remote.ip;
    remote_port = remote.port;
}

bool Socket::SocketReadable(int timeout) {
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

void Socket::SetOption(int level, int option, const void* value, int length) {
    SocketApi* stack = &stack_;
    stack->CheckSocketResult(stack->SetSocketOption(os_socket_, level, option, value, length));
}

}  // namespace smtpclt::net
