#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "net/ConnectionClosedError.h"
#include "net/SocketApi.h"

namespace smtpclt::net {

class SocketHandleError : public Error {
public:
    using Error::Error;
};

class BindError : public SocketHandleError {
public:
    BindError() : SocketHandleError("Could not bind socket. Address and port are already in use.") {}
};

class InvalidPortRangeError : public SocketHandleError {
public:
    InvalidPortRangeError(int low, int high);
};

class PortRangeBindError : public SocketHandleError {
public:
    PortRangeBindError(int low, int high);
};

// One socket with its local and remote addresses, bound and connected
// through a stack that outlives it.
class Socket {
public:
    explicit Socket(SocketApi& stack);
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    virtual ~Socket();

    SocketDescriptor OsSocket() const { return os_socket_; }
    bool SocketOpen() const;

    std::string ip;  // local address
    std::string remote_ip;
    std::int32_t port = 0;  // local port
    std::int32_t remote_port = 0;
    std::int32_t client_port_min = 0;  // local port range; 0 means none
    std::int32_t client_port_max = 0;

    void AcquireSocket(int socket_type, int protocol);
    // Shuts the sending direction down and closes. A connect running on another
    // thread is woken and has left before the socket is closed.
    virtual void ReleaseSocket();
    // Any thread: ends the wait of a running connect (ConnectPeer gives
    // error 10009) and leaves the socket to the thread that uses it.
    void WakeConnect();
    void ClearBinding(bool with_local);

    void BindLocal();
    bool TryBindLocal();
    void BindInClientRange();

    void SetRemote(const std::string& ip, int port);
    // Gives the stack's result (SocketApi::ConnectSocket); on success the
    // local and remote addresses are refreshed. Another thread may close the
    // socket meanwhile: that ends the wait with error 10009.
    virtual int ConnectPeer(int family, int timeout = -1);
    void RefreshLocal();
    void RefreshRemote();

    bool SocketReadable(int timeout);
    int HandleReceive(void* buffer, int length);
    int HandleSend(const void* buffer, int length);
    void SetOption(int level, int option, const void* value, int length);

private:
    SocketApi& stack_;
    mutable std::mutex lock_;
    std::condition_variable connect_done_;
    SocketDescriptor os_socket_ = kInvalidSocket;
    bool socket_open_ = false;
    bool connecting_ = false;
    // Ends the wait of a running connect; lock_ held.
    void SignalConnect();

    int wake_handle_ = -1;  // signalled to abandon a running connect
};

}  // namespace smtpclt::net
