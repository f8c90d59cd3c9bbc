#include "net/SocketTransport.h"

#include <sys/socket.h>

#include <vector>

#include "net/PosixSocketApi.h"
#include "net/Resolver.h"
#include "net/SystemResolver.h"

namespace smtpclt::net {

SocketTransport::SocketTransport(std::unique_ptr<SocketApi> stack)
    : stack_(stack ? std::move(stack) : std::make_unique<PosixSocketApi>()) {}

SocketTransport::~SocketTransport() {
    CloseHandler();
    socket_binding_.reset();
}

void SocketTransport::CloseHandler() {
    if (socket_binding_) socket_binding_->ReleaseSocket();
}

void SocketTransport::OpenHandler() {
    if (socket_binding_)
        socket_binding_->ClearBinding(true);
    else
        socket_binding_ = std::make_unique<Socket>(*stack_);
}

bool SocketTransport::HandlerConnected() { return socket_binding_ && socket_binding_->SocketOpen(); }

bool SocketTransport::WaitReadable(int timeout) { return socket_binding_->SocketReadable(timeout); }

int SocketTransport::ReceiveRaw(void* buffer, int length) {
    if (!HandlerConnected()) throw ClosedSocketError();
    return socket_binding_->HandleReceive(buffer, length);
}

int SocketTransport::SendRaw(const void* buffer, int length) {
    if (!HandlerConnected()) throw ClosedSocketError();
    if (write_timeout < 0) return socket_binding_->HandleSend(buffer, length);
    // Sends what fits at once; waits for room, at most write_timeout, only
    // when the socket is full.
    for (;;) {
        const int n = stack_->SendBytes(socket_binding_->OsSocket(), buffer, length, MSG_DONTWAIT);
        if (n >= 0 || SocketApi::LastSocketError() != SocketErrorCode::kWouldBlock) return n;
        SocketList list{socket_binding_->OsSocket()};
        const int ready = stack_->SelectSockets(nullptr, &list, nullptr, write_timeout);
        if (ready < 0) return -1;
        if (ready == 0) {
            SocketApi::SetLastSocketError(SocketErrorCode::kWouldBlock);
            return -1;
        }
    }
}

void SocketTransport::ConnectHandler(const std::string& host, int port, const std::string& bound_ip,
                                     int bound_port, int bound_port_low, int bound_port_high, int timeout) {
    if (!socket_binding_) OpenHandler();
    Socket& binding = *socket_binding_;
    binding.AcquireSocket();
    binding.ip = bound_ip;
    binding.port = bound_port;
    binding.client_port_min = bound_port_low;
    binding.client_port_max = bound_port_high;
    binding.no_delay = !use_nagle;

    if (!Resolver::IsAddressLiteral(host)) NotifyStatus(on_status, Status::kResolving, host);
    SystemResolver system;
    std::vector<SocketAddress> remotes =
        (resolver ? *resolver : static_cast<Resolver&>(system)).Resolve(host);
    for (SocketAddress& remote : remotes) remote.port = port;

    const auto on_attempt = [this](const SocketAddress& remote) {
        NotifyStatus(on_status, Status::kConnecting, remote.ip);
    };
    // -1 and 0: no limit of its own, and the socket's error raised as it is.
    if (timeout == -1 || timeout == 0) {
        stack_->CheckSocketResult(binding.ConnectPeer(remotes, -1, on_attempt));
        return;
    }
    // One wait for every attempt on this thread, at most timeout; another
    // thread can end it by closing the handler.
    const int result = binding.ConnectPeer(remotes, timeout < 0 ? -1 : timeout, on_attempt);
    if (result == SocketApi::kConnectTimedOut) {
        CloseHandler();
        throw ConnectTimeoutError();
    }
    try {
        // A socket closed under the connect ends it quietly: the closing side gave up.
        stack_->CheckSocketResult(result, {SocketErrorCode::kBadDescriptor, SocketErrorCode::kNotSocket});
    } catch (const SocketError& e) {
        throw ConnectError(e.code());
    }
}

}  // namespace smtpclt::net
