#include "net/SocketTransport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cstdint>

#include "net/PosixSocketApi.h"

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
    return socket_binding_->HandleSend(buffer, length);
}

void SocketTransport::ConnectHandler(const std::string& host, int port, const std::string& bound_ip,
                                     int bound_port, int bound_port_low, int bound_port_high, int timeout) {
    if (!socket_binding_) OpenHandler();
    Socket& binding = *socket_binding_;
    binding.AcquireSocket(kSockStream, 0);
    binding.ip = bound_ip;
    binding.port = bound_port;
    binding.client_port_min = bound_port_low;
    binding.client_port_max = bound_port_high;
    binding.BindLocal();

    SocketApi* stack = stack_.get();
    if (!SocketApi::IsDottedAddress(host)) NotifyStatus(on_status, Status::kResolving, host);
    binding.SetRemote(stack->ResolveHostAddress(host), port);

    if (!use_nagle) {
        std::int32_t on = 1;
        binding.SetOption(IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    NotifyStatus(on_status, Status::kConnecting, binding.remote_ip);

    if (timeout == -1 || timeout == 0)
        stack->CheckSocketResult(binding.ConnectPeer(kPfInet));
    else
        ConnectWithTimeout(timeout);
}

void SocketTransport::ConnectWithTimeout(int timeout) {
    // One non-blocking connect on this thread, waiting at most timeout; another
    // thread can end the wait by closing the handler.
    const int result = socket_binding_->ConnectPeer(kPfInet, timeout < 0 ? -1 : timeout);
    if (result == SocketApi::kConnectTimedOut) {
        CloseHandler();
        throw ConnectTimeoutError();
    }
    try {
        // A socket closed under the connect ends it quietly: the closing side gave up.
        stack_->CheckSocketResult(result, {SocketErrorCode::kBadDescriptor, SocketErrorCode::kNotSocket});
    } catch (const std::exception& e) {
        throw ConnectError(e.what());
    }
}

}  // namespace smtpclt::net
