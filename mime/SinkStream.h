#pragma once
#include <cstddef>
#include <string>

#include "platform/ByteSink.h"
#include "platform/Stream.h"

namespace smtpclt::mime {

// The stream an attachment's encoder writes to: its many small writes are
// gathered into writes of about gather_size bytes to the sink. Finish hands
// over what is left; a stream dropped without Finish hands over nothing more,
// since the message is broken anyway.
class SinkStream : public platform::Stream {
public:
    SinkStream(platform::ByteSink& target, std::size_t gather_size);

    // Write only.
    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Size() const override { return -1; }
    std::int64_t Position() const override { return -1; }

    void Finish();

private:
    platform::ByteSink& target_;  // not owned
    std::size_t gather_size_;
    std::string pending_;
};

}  // namespace smtpclt::mime
