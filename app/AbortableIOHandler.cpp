#include "app/AbortableIOHandler.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "net/SharedStack.h"
#include "net/SocketErrors.h"

TAbortableIOHandler::TAbortableIOHandler() : wakeHandle_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TAbortableIOHandler::~TAbortableIOHandler() {
    CloseHandler();
    if (wakeHandle_ >= 0) ::close(wakeHandle_);
}

void TAbortableIOHandler::Abort() {
    aborted_ = true;
    if (wakeHandle_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeHandle_, &one, sizeof one);
    }
}

void TAbortableIOHandler::CheckAborted() const {
    if (aborted_) throw EIdClosedSocket();
}

void TAbortableIOHandler::ConnectHandler(const std::string& host, int port, const std::string& boundIP,
                                         int boundPort, int boundPortLow, int boundPortHigh, int timeout) {
    CheckAborted();
    TIdIOHandlerTLS::ConnectHandler(host, port, boundIP, boundPort, boundPortLow, boundPortHigh, timeout);
    CheckAborted();
}

bool TAbortableIOHandler::Wait(short events, int timeout) {
    pollfd fds[2] = {{SocketBinding()->OsSocket(), events, 0}, {wakeHandle_, POLLIN, 0}};
    for (;;) {
        CheckAborted();
        int n = ::poll(fds, wakeHandle_ >= 0 ? 2 : 1, timeout == -2 ? -1 : timeout);
        if (n < 0 && errno == EINTR) continue;
        CheckAborted();
        // An error or hang-up on the socket counts as ready: the read or write
        // that follows reports it.
        return n != 0;
    }
}

bool TAbortableIOHandler::WaitSocket(bool forWrite, int timeout) {
    if (wakeHandle_ < 0) return TIdIOHandlerTLS::WaitSocket(forWrite, timeout);
    return Wait(forWrite ? POLLOUT : POLLIN, timeout);
}

bool TAbortableIOHandler::WaitReadable(int timeout) {
    // Over TLS the handler's own wait looks into what TLS holds, then waits here.
    if (!HandlerConnected() || wakeHandle_ < 0) return TIdIOHandlerTLS::WaitReadable(timeout);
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
    if (!HandlerConnected() || wakeHandle_ < 0) return TIdIOHandlerTLS::SendRaw(buffer, length);
    if (TLSActive()) {
        CheckAborted();
        return TIdIOHandlerTLS::SendRaw(buffer, length);
    }
    TIdStack* stack = SharedStack();
    for (;;) {
        Wait(POLLOUT, -2);
        int n = stack->SendBytes(SocketBinding()->OsSocket(), buffer, length, MSG_DONTWAIT);
        if (n >= 0 || stack->LastSocketError() != IdSocketErrors::Id_WSAEWOULDBLOCK) return n;
    }
}
