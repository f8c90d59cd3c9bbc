/*
 * Writes bytes to a file descriptor, reporting a failed write the way a failed socket send is
 * reported.
 */
#include "cli/FdIOHandler.h"

#include <unistd.h>

#include <cerrno>

#include "net/SocketErrors.h"
#include "net/Stack.h"

int TFdIOHandler::SendRaw(const void* buffer, int length) {
    ssize_t n;
    do {
        n = ::write(fd_, buffer, static_cast<std::size_t>(length));
    } while (n < 0 && errno == EINTR);
    // A short write returns its smaller count, and the caller sees it as a short send.
    if (n < 0) {
        TIdStack::SetLastSocketError(IdSocketErrors::FromErrno(errno));
        return Id_SOCKET_ERROR;
    }
    return static_cast<int>(n);
}
