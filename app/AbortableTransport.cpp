#include "app/AbortableTransport.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "net/SocketErrors.h"

namespace smtpclt::app {

using net::ClosedSocketError;
using net::SocketApi;
using net::SocketErrorCode;
using net::TlsTransport;

AbortableTransport::AbortableTransport(std::shared_ptr<AbortSignal> signal) : signal_(std::move(signal)) {
    // The socket exists from here on and is never replaced, so the signal
    // can reach it from another thread.
    PrepareSocket();
    signal_->Watch(socket());
}

AbortableTransport::~AbortableTransport() {
    signal_->Forget(socket());
    TlsTransport::Close();
}

void AbortableTransport::CheckAborted() const {
    if (signal_->raised()) throw ClosedSocketError();
}

void AbortableTransport::Connect(const net::ConnectionOptions& options, const net::StatusEvent& on_status) {
    CheckAborted();
    try {
        TlsTransport::Connect(options, on_status);
    } catch (...) {
        // A connect ended by the signal fails as every other aborted call does.
        CheckAborted();
        throw;
    }
    CheckAborted();
}

bool AbortableTransport::Wait(short events, net::Timeout timeout) {
    const int wake_handle = signal_->wake_handle();
    pollfd fds[2] = {{socket()->OsSocket(), events, 0}, {wake_handle, POLLIN, 0}};
    // poll's own -1 waits without limit.
    const int wait = timeout ? static_cast<int>(std::clamp<long long>(timeout->count(), 0, INT_MAX)) : -1;
    for (;;) {
        CheckAborted();
        int n = ::poll(fds, wake_handle >= 0 ? 2 : 1, wait);
        if (n < 0 && errno == EINTR) continue;
        CheckAborted();
        // An error or hang-up on the socket counts as ready: the read or write
        // that follows reports it.
        return n != 0;
    }
}

bool AbortableTransport::WaitSocket(bool for_write, net::Timeout timeout) {
    if (signal_->wake_handle() < 0) return TlsTransport::WaitSocket(for_write, timeout);
    return Wait(for_write ? POLLOUT : POLLIN, timeout);
}

bool AbortableTransport::WaitReadable(net::Timeout timeout) {
    // Over TLS the transport's own wait looks into what TLS holds, then waits here.
    if (!IsOpen() || signal_->wake_handle() < 0) return TlsTransport::WaitReadable(timeout);
    if (tls_active()) {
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
    if (!IsOpen() || signal_->wake_handle() < 0) return TlsTransport::SendRaw(buffer, length);
    if (tls_active()) {
        CheckAborted();
        return TlsTransport::SendRaw(buffer, length);
    }
    for (;;) {
        if (!Wait(POLLOUT, write_timeout())) {
            SocketApi::SetLastSocketError(SocketErrorCode::kWouldBlock);
            return -1;
        }
        int n = stack().SendBytes(socket()->OsSocket(), buffer, length, MSG_DONTWAIT);
        if (n >= 0 || SocketApi::LastSocketError() != SocketErrorCode::kWouldBlock) return n;
    }
}

}  // namespace smtpclt::app
