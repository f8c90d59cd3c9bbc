#pragma once
#include <cstddef>
#include <cstdint>

namespace smtpclt::platform {

// Byte stream base shared by memory, file and connection streams.
class Stream {
public:
    virtual ~Stream() = default;

    // Reads up to count bytes into buffer; returns how many were read (0 at the end).
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    // Writes count bytes; returns how many were stored.
    virtual std::size_t Write(const void* buffer, std::size_t count) = 0;

    // Total size and current position in bytes; -1 when the stream cannot tell.
    virtual std::int64_t Size() const = 0;
    virtual std::int64_t Position() const = 0;

    std::int64_t Remaining() const {
        std::int64_t s = Size();
        return s < 0 ? -1 : s - Position();
    }
};

}  // namespace smtpclt::platform
