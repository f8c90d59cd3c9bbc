/*
 * Reads a descriptor or a named file to its end in 64 KiB chunks, appending each chunk to one
 * string.
 */
#include "cli/ReadAll.h"

#include <unistd.h>

#include <cerrno>

#include "platform/FileStream.h"

namespace smtpclt::cli {

std::string ReadAll(int fd, const std::string& what_failed) {
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return text;
        } else if (errno != EINTR) {
            throw platform::FileReadError(what_failed);
        }
    }
}

std::string ReadFile(const std::string& path) {
    platform::FileStream stream(path);
    std::string text;
    char buffer[65536];
    std::size_t n;
    while ((n = stream.Read(buffer, sizeof buffer)) > 0) text.append(buffer, n);
    return text;
}

}  // namespace smtpclt::cli
