/*
 * Writes every byte to the descriptor, looping over short writes and retrying on EINTR; any other
 * error becomes net::SocketError.
 */
#include "app/FdSink.h"

#include <unistd.h>

#include <cerrno>

#include "net/SocketApi.h"

namespace smtpclt::app {

void FdSink::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const net::SocketErrorCode code = net::SocketErrorFromErrno(errno);
            throw net::SocketError(code);
        }
        // A short write drops only what was written, and the loop resends the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace smtpclt::app
