#include "app/AbortableTransport.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "net/SocketErrors.h"

namespace smtpclt::app {

using net::ClosedSocketError;
using net::SocketApi;
using net::SocketErrorCode;
using net::TlsTransport;

AbortableTransport::AbortableTransport() : wake_handle_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // The socket binding exists from here on and is never replaced, so
    // Abort() can reach it from another thread.
    TlsTransport::OpenHandler();
}

AbortableTransport::~AbortableTransport() {
    CloseHandler();
    if (wake_handle_ >= 0) ::close(wake_handle_);
}

void AbortableTransport::Abort() {
    aborted_ = true;
    // A connect waiting for the server ends now, not at its time-out.
    if (net::Socket* binding = SocketBinding()) binding->WakeConnect();
    if (wake_handle_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_handle_, &one, sizeof one);
    }
}

void AbortableTransport::CheckAborted() const {
    if (aborted_) throw ClosedSocketError();
}

void AbortableTransport::ConnectHandler(const std::string& host, int port, const std::string& bound_ip,
                                        int bound_port, int bound_port_low, int bound_port_high,
                                        int timeout) {
    CheckAborted();
    try {
        TlsTransport::ConnectHandler(host, port, bound_ip, bound_port, bound_port_low, bound_port_high,
                                     timeout);
    } catch (...) {
        // A connect ended by Abort() fails as every other aborted call does.
        CheckAborted();
        throw;
    }
    CheckAborted();
}

bool AbortableTransport::Wait(short events, int timeout) {
    pollfd fds[2] = {{SocketBinding()->OsSocket(), events, 0}, {wake_handle_, POLLIN, 0}};
    for (;;) {
        CheckAborted();
        int n = ::poll(fds, wake_handle_ >= 0 ? 2 : 1, timeout == -2 ? -1 : timeout);
        if (n < 0 && errno == EINTR) continue;
        CheckAborted();
        // An error or hang-up on the socket counts as ready: the read or write
        // that follows reports it.
        return n != 0;
    }
}

bool AbortableTransport::WaitSocket(bool for_write, int timeout) {
    if (wake_handle_ < 0) return TlsTransport::WaitSocket(for_write, timeout);
    return Wait(for_write ? POLLOUT : POLLIN, timeout);
}

bool AbortableTransport::WaitReadable(int timeout) {
    // Over TLS the handler's own wait looks into what TLS holds, then waits here.
    if (!HandlerConnected() || wake_handle_ < 0) return TlsTransport::WaitReadable(timeout);
    if (TLSActive()) {
        CheckAborted();
        return TlsTransport::WaitReadable(timeout);
    }
    return Wait(POLLIN, timeout);
}

int AbortableTransport::ReceiveRaw(void* buffer, int length) {
    CheckAborted();
    return TlsTransport::ReceiveRaw(buffer, length);
}

int AbortableTransport::SendRaw(const void* buffer, int length) {
    if (!HandlerConnected() || wake_handle_ < 0) return TlsTransport::SendRaw(buffer, length);
    if (TLSActive()) {
        CheckAborted();
        return TlsTransport::SendRaw(buffer, length);
    }
    SocketApi* stack = &Stack();
    for (;;) {
        if (!Wait(POLLOUT, write_timeout)) {
            SocketApi::SetLastSocketError(SocketErrorCode::kWouldBlock);
            return -1;
        }
        int n = stack->SendBytes(SocketBinding()->OsSocket(), buffer, length, MSG_DONTWAIT);
        if (n >= 0 || stack->LastSocketError() != SocketErrorCode::kWouldBlock) return n;
    }
}

}  // namespace smtpclt::app
