#pragma once
#include <memory>

#include "net/Socket.h"
#include "net/Transport.h"

namespace smtpclt::net {

// Receive or send through a handler that has no open socket.
class ClosedSocketError : public Error {
public:
    ClosedSocketError() : Error("Disconnected.") {}
};

// A connect that failed within the time-out, with the socket error that ended it.
class ConnectError : public SocketError {
public:
    explicit ConnectError(SocketErrorCode code) : SocketError(code) {}
};

class ConnectTimeoutError : public Error {
public:
    ConnectTimeoutError() : Error("Connect timed out.") {}
};

// The transport over one TCP socket, through a stack of its own.
class SocketTransport : public Transport {
public:
    // The system's stack unless one is given.
    explicit SocketTransport(std::unique_ptr<SocketApi> stack = nullptr);
    ~SocketTransport() override;

    // Sets TCP_NODELAY before the connect when false.
    bool use_nagle = true;

    Socket* SocketBinding() const { return socket_binding_.get(); }
    SocketApi& Stack() const { return *stack_; }

    void CloseHandler() override;
    void ConnectHandler(const std::string& host, int port, const std::string& bound_ip, int bound_port,
                        int bound_port_low, int bound_port_high, int timeout) override;
    bool HandlerConnected() override;
    void OpenHandler() override;
    bool WaitReadable(int timeout) override;
    int ReceiveRaw(void* buffer, int length) override;
    int SendRaw(const void* buffer, int length) override;

private:
    std::unique_ptr<SocketApi> stack_;
    std::unique_ptr<Socket> socket_binding_;
};

}  // namespace smtpclt::net
