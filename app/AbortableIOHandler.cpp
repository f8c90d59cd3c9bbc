/*
 * An I/O handler built on TIdIOHandlerTLS whose waits another thread can cut short. Abort sets a
 * flag and writes to the handler's own eventfd, and each wait polls the socket together with that
 * eventfd. Once aborted, the connect, the waits and the receive raise EIdClosedSocket. Plain sends
 * wait for room and then send without blocking, so a send stuck on a full socket also ends. Over
 * TLS, or when no eventfd could be made, the base handler's calls run, with the flag checked
 * first.
 */
#include "app/AbortableIOHandler.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "net/SharedStack.h"
#include "net/SocketErrors.h"

TAbortableIOHandler::TAbortableIOHandler() : wake_handle_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TAbortableIOHandler::~TAbortableIOHandler() {
    CloseHandler();
    if (wake_handle_ >= 0) ::close(wake_handle_);
}

void TAbortableIOHandler::Abort() {
    aborted_ = true;
    if (wake_handle_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_handle_, &one, sizeof one);
    }
}

void TAbortableIOHandler::CheckAborted() const {
    if (aborted_) throw EIdClosedSocket();
}

void TAbortableIOHandler::ConnectHandler(const std::string& host, int port, const std::string& bound_ip,
                                         int bound_port, int bound_port_low, int bound_port_high, int timeout) {
    CheckAborted();
    TIdIOHandlerTLS::ConnectHandler(host, port, bound_ip, bound_port, bound_port_low, bound_port_high, timeout);
    // Checked again so that a connect which finishes after Abort still fails.
    CheckAborted();
}

bool TAbortableIOHandler::Wait(short events, int timeout) {
    pollfd fds[2] = {{SocketBinding()->OsSocket(), events, 0}, {wake_handle_, POLLIN, 0}};
    for (;;) {
        CheckAborted();
        // A timeout of -2 becomes poll's -1, which waits without limit.
        int n = ::poll(fds, wake_handle_ >= 0 ? 2 : 1, timeout == -2 ? -1 : timeout);
        // A signal that interrupts poll restarts the wait with the full timeout.
        if (n < 0 && errno == EINTR) continue;
        CheckAborted();
        // An error or hang-up on the socket counts as ready: the read or write
        // that follows reports it.
        return n != 0;
    }
}

bool TAbortableIOHandler::WaitSocket(bool for_write, int timeout) {
    if (wake_handle_ < 0) return TIdIOHandlerTLS::WaitSocket(for_write, timeout);
    return Wait(for_write ? POLLOUT : POLLIN, timeout);
}

bool TAbortableIOHandler::WaitReadable(int timeout) {
    // Over TLS the handler's own wait looks into what TLS holds, then waits here.
    if (!HandlerConnected() || wake_handle_ < 0) return TIdIOHandlerTLS::WaitReadable(timeout);
    if (TLSActive()) {
        CheckAborted();
        return TIdIOHandlerTLS::WaitReadable(timeout);
    }
    return Wait(POLLIN, timeout);
}

int TAbortableIOHandler::ReceiveRaw(void* buffer, int length) {
    CheckAborted();
    return TIdIOHandlerTLS::ReceiveRaw(buffer, length);
}

int TAbortableIOHandler::SendRaw(const void* buffer, int length) {
    if (!HandlerConnected() || wake_handle_ < 0) return TIdIOHandlerTLS::SendRaw(buffer, length);
    if (TLSActive()) {
        CheckAborted();
        return TIdIOHandlerTLS::SendRaw(buffer, length);
    }
    TIdStack* stack = SharedStack();
    for (;;) {
        // The wait has no limit, so it returns only when the socket is ready, or it throws on
        // abort. MSG_DONTWAIT then sends what fits, and a would-block goes back to waiting.
        Wait(POLLOUT, -2);
        int n = stack->SendBytes(SocketBinding()->OsSocket(), buffer, length, MSG_DONTWAIT);
        if (n >= 0 || stack->LastSocketError() != IdSocketErrors::Id_WSAEWOULDBLOCK) return n;
    }
}
