#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "net/ConnectRace.h"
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

// One connected socket with its local and remote addresses, through a stack
// that outlives it. The connect tries every address of the host (ConnectRace)
// and keeps the socket of the one that answered.
class Socket {
public:
    explicit Socket(SocketApi& stack);
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    virtual ~Socket();

    SocketDescriptor OsSocket() const { return os_socket_; }
    bool SocketOpen() const;

    // Before the connect the local binding wanted (empty ip and port 0: none;
    // an ip limits the connect to the addresses of its family), after it the
    // addresses in use.
    std::string ip;  // local address
    std::string remote_ip;
    int remote_family = 0;
    std::int32_t port = 0;  // local port
    std::int32_t remote_port = 0;
    std::int32_t client_port_min = 0;  // local port range; 0 means none
    std::int32_t client_port_max = 0;
    bool no_delay = false;  // TCP_NODELAY on every attempt

    // Opens the binding for a connect; its descriptor comes with the connect.
    void AcquireSocket();
    // Shuts the sending direction down and closes. A connect running on another
    // thread is woken and has left before the socket is closed.
    virtual void ReleaseSocket();
    // Any thread: ends the wait of a running connect, or of the next one to
    // begin (ConnectPeer gives error 10009), and leaves the socket to the thread
    // that uses it. ClearBinding forgets a wake-up not yet used.
    void WakeConnect();
    void ClearBinding(bool with_local);

    // Connects to the first of remotes (with their ports) that answers, within
    // timeout (none: no limit of its own). Gives 0 (local and remote addresses refreshed), -1 with the error
    // recorded, or SocketApi::kConnectTimedOut. Another thread may close the socket or wake the connect
    // meanwhile: that ends every attempt with error 10009. A local binding that cannot be made raises
    // (BindError, ...).
    virtual int ConnectPeer(const std::vector<SocketAddress>& remotes, Timeout timeout = std::nullopt,
                            const ConnectRace::AttemptEvent& on_attempt = nullptr);
    void RefreshLocal();
    void RefreshRemote();

    bool SocketReadable(Timeout timeout);
    int HandleReceive(void* buffer, int length);
    int HandleSend(const void* buffer, int length);
    void SetOption(int level, int option, const void* value, int length);

private:
    // The socket of one attempt, bound and with its options; kInvalidSocket
    // with the error recorded when none can be made.
    SocketDescriptor OpenAttempt(const SocketAddress& remote, const std::string& local_ip, int local_port);
    void BindLocal(SocketDescriptor socket, int family, const std::string& local_ip, int local_port);
    bool TryBindLocal(SocketDescriptor socket, int family, const std::string& local_ip, int local_port);

    SocketApi& stack_;
    mutable std::mutex lock_;
    std::condition_variable connect_done_;
    SocketDescriptor os_socket_ = kInvalidSocket;
    bool socket_open_ = false;
    bool connecting_ = false;
    bool wake_requested_ = false;  // WakeConnect came before the connect began
    // Ends the wait of a running connect; lock_ held.
    void SignalConnect();

    int wake_handle_ = -1;  // signalled to abandon a running connect
};

}  // namespace smtpclt::net
