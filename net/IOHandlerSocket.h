#pragma once
#include <memory>

#include "net/IOHandler.h"
#include "net/SocketHandle.h"

// Receive or send through a handler that has no open socket.
class EIdClosedSocket : public EIdException {
public:
    EIdClosedSocket() : EIdException("Disconnected.") {}
};

// A connect that failed within the time-out; the message is the socket error's.
class EIdConnectException : public EIdException {
public:
    using EIdException::EIdException;
};

class EIdConnectTimeout : public EIdException {
public:
    EIdConnectTimeout() : EIdException("Connect timed out.") {}
};

// The I/O handler over one TCP socket.
class TIdIOHandlerSocket : public TIdIOHandler {
public:
    TIdIOHandlerSocket() = default;
    ~TIdIOHandlerSocket() override;

    // Sets TCP_NODELAY before the connect when false.
    bool use_nagle = true;

    TIdSocketHandle* SocketBinding() const { return socket_binding_.get(); }

    void CloseHandler() override;
    void ConnectHandler(const std::string& host, int port, const std::string& bound_ip, int bound_port,
                        int bound_port_low, int bound_port_high, int timeout) override;
    bool HandlerConnected() override;
    void OpenHandler() override;
    bool WaitReadable(int timeout) override;
    int ReceiveRaw(void* buffer, int length) override;
    int SendRaw(const void* buffer, int length) override;

private:
    void ConnectWithTimeout(int timeout);

    std::unique_ptr<TIdSocketHandle> socket_binding_;
};
