#pragma once
#include "platform/Stream.h"

namespace smtpclt::net {

class Connection;

// A stream whose writes go to a connection, so that encoders can write
// straight onto it. It has no size or position.
class ConnectionStream : public platform::Stream {
public:
    explicit ConnectionStream(Connection& connection) : connection_(connection) {}

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Size() const override { return -1; }
    std::int64_t Position() const override { return -1; }

    Connection& connection() const { return connection_; }

private:
    Connection& connection_;  // not owned
};

}  // namespace smtpclt::net
