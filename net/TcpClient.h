#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "net/Connection.h"
#include "net/Resolver.h"
#include "net/SocketTransport.h"

namespace smtpclt::net {

class AlreadyConnectedError : public Error {
public:
    AlreadyConnectedError() : Error("Already connected.") {}
};

// The client side of a TCP connection: Host and Port, optional local binding,
// and OpenConnection within a time-out.
class TcpClient : public Connection {
public:
    TcpClient() = default;

    std::string bound_ip;
    std::int32_t bound_port = 0;
    std::int32_t bound_port_high = 0;
    std::int32_t bound_port_low = 0;
    std::string host;
    std::function<void()> on_connected;
    std::int32_t port = 0;
    // Turns host into addresses (both families); it must outlive the
    // connect. Null: the system's.
    Resolver* resolver = nullptr;

    virtual void DoConnected();
    // timeout in milliseconds: -1 (default) or 0 connect without a limit of its
    // own on the caller's thread; -2 no limit; other values the longest wait.
    virtual void OpenConnection(int timeout = -1);
};

}  // namespace smtpclt::net
