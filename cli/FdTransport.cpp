/*
 * Gives FdTransport its one working direction: bytes go to the descriptor with write(2), and a
 * failed write reaches callers as a failed socket send would.
 */
#include "cli/FdTransport.h"

#include <unistd.h>

#include <cerrno>

#include "net/SocketApi.h"
#include "net/SocketErrors.h"

namespace smtpclt::cli {

using net::kSocketError;
using net::SocketApi;
using net::SocketErrorFromErrno;

int FdTransport::SendRaw(const void* buffer, int length) {
    ssize_t n;
    // A write interrupted by a signal is retried rather than reported as a failure.
    do {
        n = ::write(fd_, buffer, static_cast<std::size_t>(length));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        SocketApi::SetLastSocketError(SocketErrorFromErrno(errno));
        return kSocketError;
    }
    return static_cast<int>(n);
}

}  // namespace smtpclt::cli
