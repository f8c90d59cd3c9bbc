/*
 * Reads a small settings or secrets file through one descriptor: it opens the path without waiting
 * on a FIFO, checks with fstat that it is a regular file within the limit, records owner and mode,
 * then reads in 4 KiB pieces until end of file. Descriptor closes the handle on every exit, the
 * throws included, and the message helpers build the FileOpenError and FileReadError texts.
 */
#include "platform/SmallFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FileStream.h"

namespace smtpclt::platform {

namespace {

// Closes the descriptor however the read ends.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    // A failed open leaves -1, which is never passed to close.
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string CannotUse(const std::string& path, const std::string& reason) {
    return "Cannot open file \"" + path + "\". " + reason;
}

std::string SystemErrorText(int error) {
    char buffer[256];
    // The GNU form may return a static text instead of filling buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

std::string TooLarge(const std::string& path, std::size_t limit) {
    // Whole KiB, rounded down: the default limit of 65536 reads as 64 KiB.
    return CannotUse(path, "It is larger than " + std::to_string(limit / 1024) + " KiB.");
}

}  // namespace

SmallFile ReadSmallFile(const std::string& path, std::size_t limit) {
    // O_NONBLOCK: a FIFO without a writer would hold the open for ever.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) throw FileOpenError(CannotUse(path, SystemErrorText(errno)));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw FileOpenError(CannotUse(path, SystemErrorText(errno)));
    if (!S_ISREG(st.st_mode)) throw FileOpenError(CannotUse(path, "It is not a regular file."));
    // Refuses an oversized file before any of it is read.
    if (static_cast<std::size_t>(st.st_size) > limit) throw FileOpenError(TooLarge(path, limit));
    SmallFile file;
    file.owner = st.st_uid;
    // Keeps the low twelve bits (permissions plus set-id and sticky bits) and drops the file type.
    file.mode = st.st_mode & 07777;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            file.text.append(buffer, static_cast<std::size_t>(n));
            // The file may grow after the fstat.
            if (file.text.size() > limit) throw FileOpenError(TooLarge(path, limit));
        } else if (n == 0) {
            return file;
        } else if (errno != EINTR) {
            throw FileReadError("Cannot read file \"" + path + "\". " + SystemErrorText(errno));
        }
    }
}

}  // namespace smtpclt::platform
