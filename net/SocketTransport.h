#pragma once
#include <memory>
#include <optional>
#include <string>

#include "net/Socket.h"
#include "net/Transport.h"

namespace smtpclt::net {
class Resolver;
}  // namespace smtpclt::net

namespace smtpclt::net {

// Receive or send through a transport that has no open socket.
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

// A host with addresses, none of which the connect may use: none of the
// family asked for, or none of the family of the source address.
class NoUsableAddressError : public Error {
public:
    // source: the source address whose family found none; none: the family asked for.
    NoUsableAddressError(const std::string& host, AddressFamily family,
                         const std::optional<std::string>& source);
    bool for_source() const { return for_source_; }

private:
    bool for_source_;
};

// The transport over one TCP socket, through a stack of its own.
class SocketTransport : public Transport {
public:
    // The system's stack unless one is given. use_nagle false sets
    // TCP_NODELAY before the connect.
    explicit SocketTransport(std::unique_ptr<SocketApi> stack = nullptr, bool use_nagle = true);
    ~SocketTransport() override;

    // The socket of the last connect; null before the first.
    Socket* socket() const { return socket_.get(); }
    SocketApi& stack() const { return *stack_; }

    // With a proxy: connects to it, then asks it for options.host and port
    // (ProxyHandshake) within the read time-out.
    void Connect(const ConnectionOptions& options, const StatusEvent& on_status) override;
    void Close() override;
    bool IsOpen() override;
    bool WaitReadable(Timeout timeout) override;
    int ReceiveRaw(void* buffer, int length) override;
    int SendRaw(const void* buffer, int length) override;

protected:
    // The socket for the next connect: made once, then cleared and reused,
    // so that another thread may keep reaching it.
    void PrepareSocket();
    // The longest wait for room to send (the read time-out of the connect).
    Timeout write_timeout() const { return write_timeout_; }

private:
    // The TCP connect to host and port with the family, source and time-out of options.
    void ConnectTo(const std::string& host, int port, Resolver& resolver, const ConnectionOptions& options,
                   const StatusEvent& on_status);

    std::unique_ptr<SocketApi> stack_;
    bool use_nagle_;
    std::unique_ptr<Socket> socket_;
    Timeout write_timeout_;
};

}  // namespace smtpclt::net
