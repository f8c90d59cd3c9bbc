#pragma once
#include <cstddef>
#include <string>

#include "mime/LineTransparency.h"
#include "platform/Stream.h"

namespace smtpclt::net {
class ConnectionStream;
}  // namespace smtpclt::net

namespace smtpclt::mime {

// The stream an attachment's encoder writes to: every line gets the line
// transparency (an encoded line may begin with "."; a UU line of 14 bytes
// does) and the lines are gathered into writes of up to gatherSize bytes to
// the connection stream. Finish sends what is left; a stream dropped without
// Finish sends nothing more, since the message is broken anyway.
class DataStream : public platform::Stream {
public:
    DataStream(net::ConnectionStream& target, std::size_t gather_size);

    // Write only.
    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Size() const override { return -1; }
    std::int64_t Position() const override { return -1; }

    // Ends an open line and hands everything gathered to the target.
    void Finish();

private:
    void Send();

    net::ConnectionStream& target_;  // not owned
    std::size_t gather_size_;
    LineTransparency lines_;
    std::string pending_;
};

}  // namespace smtpclt::mime
