#pragma once
#include <string>

#include "net/Status.h"

namespace smtpclt::net {

class Resolver;

// What a connection reads and writes through. Abstract, so that a connection
// can run over a socket or, in tests, over memory.
class Transport {
public:
    Transport() = default;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;
    // Derived handlers close themselves in their own destructor.
    virtual ~Transport() = default;

    // Resolving and connecting, for a status line.
    StatusEvent on_status;
    // Turns the host of ConnectHandler into addresses; it must outlive the
    // connect. Null: the system's. TcpClient sets it from its own.
    Resolver* resolver = nullptr;
    // Longest wait for room to send, in milliseconds; -2 no limit. A send
    // that runs out fails with SocketErrorCode::kWouldBlock. TcpClient sets it
    // from its read time-out: a server that stops reading is as gone as one
    // that stops answering.
    int write_timeout = -2;

    virtual void CloseHandler() {}
    // timeout in milliseconds: -1 or 0 connect on the caller's thread without a
    // limit of its own, -2 no limit, other values the longest wait.
    virtual void ConnectHandler(const std::string& host, int port, const std::string& bound_ip,
                                int bound_port, int bound_port_low, int bound_port_high, int timeout) {
        (void)host, (void)port, (void)bound_ip, (void)bound_port, (void)bound_port_low, (void)bound_port_high,
            (void)timeout;
    }
    virtual bool HandlerConnected() = 0;
    virtual void OpenHandler() {}
    // True when data (or the peer's close) is waiting; false on time-out.
    // timeout in milliseconds, -2 waits without limit.
    virtual bool WaitReadable(int timeout) = 0;
    // Count received, 0 when the peer has closed, -1 on failure (the number
    // goes to SocketApi::SetLastSocketError).
    virtual int ReceiveRaw(void* buffer, int length) = 0;
    // Count sent or -1 on failure, as ReceiveRaw.
    virtual int SendRaw(const void* buffer, int length) = 0;
};

}  // namespace smtpclt::net
