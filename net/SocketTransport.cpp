#include "net/SocketTransport.h"

#include <sys/socket.h>

#include <vector>

#include "net/PosixSocketApi.h"
#include "net/Resolver.h"
#include "net/SystemResolver.h"

namespace smtpclt::net {

SocketTransport::SocketTransport(std::unique_ptr<SocketApi> stack, bool use_nagle)
    : stack_(stack ? std::move(stack) : std::make_unique<PosixSocketApi>()), use_nagle_(use_nagle) {}

SocketTransport::~SocketTransport() {
    SocketTransport::Close();
    socket_.reset();
}

void SocketTransport::Close() {
    if (socket_) socket_->ReleaseSocket();
}

void SocketTransport::PrepareSocket() {
    if (socket_)
        socket_->ClearBinding(true);
    else
        socket_ = std::make_unique<Socket>(*stack_);
}

bool SocketTransport::IsOpen() { return socket_ && socket_->SocketOpen(); }

bool SocketTransport::WaitReadable(Timeout timeout) { return socket_->SocketReadable(timeout); }

int SocketTransport::ReceiveRaw(void* buffer, int length) {
    if (!IsOpen()) throw ClosedSocketError();
    return socket_->HandleReceive(buffer, length);
}

int SocketTransport::SendRaw(const void* buffer, int length) {
    if (!IsOpen()) throw ClosedSocketError();
    if (!write_timeout_) return socket_->HandleSend(buffer, length);
    // Sends what fits at once; waits for room, at most the write time-out,
    // only when the socket is full.
    for (;;) {
        const int n = stack_->SendBytes(socket_->OsSocket(), buffer, length, MSG_DONTWAIT);
        if (n >= 0 || SocketApi::LastSocketError() != SocketErrorCode::kWouldBlock) return n;
        SocketList list{socket_->OsSocket()};
        const int ready = stack_->SelectSockets(nullptr, &list, nullptr, write_timeout_);
        if (ready < 0) return -1;
        if (ready == 0) {
            SocketApi::SetLastSocketError(SocketErrorCode::kWouldBlock);
            return -1;
        }
    }
}

void SocketTransport::Connect(const ConnectionOptions& options, const StatusEvent& on_status) {
    PrepareSocket();
    write_timeout_ = options.read_timeout;
    Socket& socket = *socket_;
    socket.AcquireSocket();
    socket.no_delay = !use_nagle_;

    const std::string& host = options.host;
    if (!Resolver::IsAddressLiteral(host)) NotifyStatus(on_status, Status::kResolving, host);
    SystemResolver system;
    std::vector<SocketAddress> remotes =
        (options.resolver ? *options.resolver : static_cast<Resolver&>(system)).Resolve(host);
    for (SocketAddress& remote : remotes) remote.port = options.port;

    const auto on_attempt = [&on_status](const SocketAddress& remote) {
        NotifyStatus(on_status, Status::kConnecting, remote.ip);
    };
    // Without a limit the socket's error is raised as it is.
    if (!options.connect_timeout) {
        stack_->CheckSocketResult(socket.ConnectPeer(remotes, std::nullopt, on_attempt));
        return;
    }
    // One wait for every attempt on this thread, at most the time-out;
    // another thread can end it by closing the transport.
    const int result = socket.ConnectPeer(remotes, options.connect_timeout, on_attempt);
    if (result == SocketApi::kConnectTimedOut) {
        Close();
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
