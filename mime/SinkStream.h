#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/ByteSink.h"
#include "platform/Stream.h"

namespace smtpclt::mime {

// The stream an attachment's encoder writes to, handing each write to a sink.
class SinkStream : public platform::Stream {
public:
    explicit SinkStream(platform::ByteSink& target) : target_(target) {}

    // Write only.
    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Size() const override { return -1; }
    std::int64_t Position() const override { return -1; }

private:
    platform::ByteSink& target_;  // not owned
};

}  // namespace smtpclt::mime
