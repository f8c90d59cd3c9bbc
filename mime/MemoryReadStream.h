#pragma once
#include <string>
#include <string_view>

#include "platform/Stream.h"

namespace smtpclt::mime {

// Read-only stream over the bytes of a text, positioned at its start.
// It does not copy the text: the text must outlive the stream.
class MemoryReadStream : public platform::Stream {
public:
    explicit MemoryReadStream(std::string_view bytes) : bytes_(bytes) {}
    // A temporary would be gone before the first read.
    explicit MemoryReadStream(std::string&&) = delete;

    std::size_t Read(void* buffer, std::size_t count) override;
    // Stores nothing.
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
    std::int64_t Position() const override { return static_cast<std::int64_t>(pos_); }

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

}  // namespace smtpclt::mime
