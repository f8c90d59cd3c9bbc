#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/Stream.h"

namespace smtpclt::platform {

// A file that cannot be opened: "Cannot open file \"<path>\". <reason>".
class FileOpenError : public Error {
public:
    using Error::Error;
};

// A file that fails while being read: "Cannot read file \"<path>\". <reason>".
class FileReadError : public Error {
public:
    using Error::Error;
};

// An existing file opened for reading from its start; others may still read
// and write it. Small reads are served from a 64 KiB buffer so that a reader
// taking one line's worth at a time makes no system call per line.
class FileStream : public Stream {
public:
    static constexpr std::size_t kBufferSize = 64 * 1024;

    // Raises FileOpenError when the file cannot be opened.
    explicit FileStream(const std::string& path);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Raises FileReadError when the system reports a read error.
    std::size_t Read(void* buffer, std::size_t count) override;
    // Read-only: stores nothing.
    std::size_t Write(const void* buffer, std::size_t count) override;
    // The file's size as the system reports it now.
    std::int64_t Size() const override;
    std::int64_t Position() const override { return position_; }

    const std::string& FileName() const { return path_; }

private:
    // One read() call into buffer; retried on EINTR.
    std::size_t ReadSome(void* buffer, std::size_t count);

    std::string path_;
    int fd_ = -1;
    std::int64_t position_ = 0;
    std::vector<unsigned char> buffer_;
    std::size_t buffer_start_ = 0;
    std::size_t buffer_end_ = 0;
};

}  // namespace smtpclt::platform
