/*
 * Reads a file through a POSIX descriptor behind the Stream interface. The constructor opens the
 * file and refuses folders. ReadSome makes one read() call with EINTR retries. Read serves small
 * requests from a lazily allocated kBufferSize buffer and passes large ones straight through.
 * Position counts the bytes handed to callers, and writing stores nothing.
 */
#include "platform/FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace smtpclt::platform {

namespace {

// The system's reason for an error number.
std::string SystemErrorText(int error) {
    char buffer[256];
    // The GNU form may return a static text instead of filling buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace

FileStream::FileStream(const std::string& path) : path_(path) {
    // O_CLOEXEC keeps the descriptor out of child processes. The loop repeats an open that a
    // signal interrupted.
    do {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        throw FileOpenError("Cannot open file \"" + path + "\". " + SystemErrorText(errno));
    }
    // A folder opens read-only but cannot be read; refuse it here like any other open failure.
    struct stat st {};
    // EISDIR is given explicitly because open() succeeded and errno carries no reason.
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw FileOpenError("Cannot open file \"" + path + "\". " + SystemErrorText(EISDIR));
    }
}

FileStream::~FileStream() {
    if (fd_ >= 0) ::close(fd_);
}

// Returns 0 only at end of file. A count shorter than requested is possible.
std::size_t FileStream::ReadSome(void* buffer, std::size_t count) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, count);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) {
            throw FileReadError("Cannot read file \"" + path_ + "\". " + SystemErrorText(errno));
        }
    }
}

std::size_t FileStream::Read(void* buffer, std::size_t count) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    // The loop runs until count bytes are delivered or the file ends, so a short result means end
    // of file. Buffered bytes always go out first, which keeps the order of the file.
    while (done < count) {
        if (buffer_start_ < buffer_end_) {
            const std::size_t n = std::min(count - done, buffer_end_ - buffer_start_);
            std::memcpy(out + done, buffer_.data() + buffer_start_, n);
            buffer_start_ += n;
            done += n;
            continue;
        }
        std::size_t n;
        // This branch is taken only when the buffer is empty. Example: with 70000 bytes still
        // wanted the read goes straight to the caller. With 100 wanted, up to 65536 bytes fill
        // buffer_, 100 are copied on the next pass, and the rest wait there.
        if (count - done >= kBufferSize) {
            // Large reads go straight to the caller's memory.
            n = ReadSome(out + done, count - done);
            done += n;
        } else {
            // Allocated on the first small read, so a stream read only in large blocks never holds
            // the 64 KiB.
            if (buffer_.empty()) buffer_.resize(kBufferSize);
            n = ReadSome(buffer_.data(), buffer_.size());
            buffer_start_ = 0;
            buffer_end_ = n;
        }
        if (n == 0) break;
    }
    // Bytes read ahead into the buffer but not yet handed out are not counted.
    position_ += static_cast<std::int64_t>(done);
    return done;
}

std::size_t FileStream::Write(const void*, std::size_t) { return 0; }

std::int64_t FileStream::Size() const {
    struct stat st {};
    // -1 tells the caller the size is unknown.
    if (::fstat(fd_, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

}  // namespace smtpclt::platform
