#pragma once
#include <string_view>

#include "platform/ByteSink.h"

namespace smtpclt::net {

class Connection;

// A sink whose writes go out on a connection (through its write buffer).
class ConnectionSink : public platform::ByteSink {
public:
    explicit ConnectionSink(Connection& connection) : connection_(connection) {}
    void Write(std::string_view bytes) override;

private:
    Connection& connection_;  // not owned
};

}  // namespace smtpclt::net
