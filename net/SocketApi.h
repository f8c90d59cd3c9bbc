#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "net/ConnectionClosedError.h"
#include "net/ConnectionOptions.h"
#include "net/SocketErrors.h"

namespace smtpclt::net {

// A platform socket; -1 means none.
using SocketDescriptor = int;
inline constexpr SocketDescriptor kInvalidSocket = -1;
inline constexpr int kSocketError = -1;

// The address families and the socket kinds the system uses.
inline constexpr int kPfInet = 2;
inline constexpr int kPfInet6 = 10;
inline constexpr int kSockStream = 1;
inline constexpr int kShutdownSend = 1;

// One end of a connection: the address as text ("127.0.0.1", "::1", without
// brackets) and its family (kPfInet or kPfInet6).
struct SocketAddress {
    int family = 0;
    std::string ip;
    int port = 0;

    bool operator==(const SocketAddress&) const = default;
};

// A wait list of sockets; ready ones remain after a wait.
using SocketList = std::vector<SocketDescriptor>;
inline constexpr std::size_t kMaxWaitListSize = 64;

// A failed socket call: carries the stack's error number, which says what
// failed (refused, unreachable, host not found, timed out, reset, ...); the
// message is the number and its text (SocketErrorParts).
class SocketError : public Error {
public:
    explicit SocketError(SocketErrorCode code) : Error(SocketErrorParts(code)), code_(code) {}
    // A message of the caller's own, for stacks that stand in for the system's.
    SocketError(SocketErrorCode code, const std::string& message) : Error(message), code_(code) {}
    SocketErrorCode code() const { return code_; }

private:
    SocketErrorCode code_;
};

class StackError : public Error {
public:
    using Error::Error;
};

class SocketSetFullError : public StackError {
public:
    SocketSetFullError() : StackError("Set Size Exceeded.") {}
};

class InvalidSocketError : public Error {
public:
    using Error::Error;
};

// The one place that calls the platform's sockets. Addresses travel as text
// with their family. Operations give the platform-style result (-1 on failure) and leave
// the error number for LastSocketError; CheckSocketResult turns it into SocketError.
class SocketApi {
public:
    SocketApi() = default;
    SocketApi(const SocketApi&) = delete;
    SocketApi& operator=(const SocketApi&) = delete;
    virtual ~SocketApi() = default;

    // An empty ip binds to any address of the family.
    virtual int BindSocket(SocketDescriptor socket, int family, int port, const std::string& ip) = 0;
    virtual int CloseSocketHandle(SocketDescriptor socket) = 0;
    // Starts a connect without waiting for it: 0 when made at once,
    // kConnectPending when under way (wait until the socket is writable, then
    // FinishConnect), -1 with the error recorded. The socket stays
    // non-blocking until FinishConnect.
    static constexpr int kConnectPending = 2;
    virtual int StartConnect(SocketDescriptor socket, const SocketAddress& remote) = 0;
    // The outcome of a started connect whose socket became writable: 0, or -1
    // with the error recorded. The socket blocks again.
    virtual int FinishConnect(SocketDescriptor socket) = 0;
    // What a connect that ran out of time gives (Socket::ConnectPeer); nothing is recorded.
    static constexpr int kConnectTimedOut = 1;
    virtual std::string LocalHostName() = 0;
    virtual std::uint16_t HostToNetwork(std::uint16_t value) = 0;
    virtual std::uint16_t NetworkToHost(std::uint16_t value) = 0;
    virtual int ReceiveBytes(SocketDescriptor socket, void* buffer, int length, int flags) = 0;
    // Gives the number of ready sockets, 0 on time-out, -1 on failure.
    virtual int SelectSockets(SocketList* read_list, SocketList* write_list, SocketList* error_list,
                              Timeout timeout) = 0;
    virtual int SendBytes(SocketDescriptor socket, const void* buffer, int length, int flags) = 0;
    virtual int SetSocketOption(SocketDescriptor socket, int level, int option, const void* value,
                                int length) = 0;
    virtual SocketDescriptor RawSocket(int family, int type, int protocol) = 0;
    virtual int ShutdownSocket(SocketDescriptor socket, int how) = 0;
    static std::string SocketErrorText(SocketErrorCode code);
    // The failure of the calling thread's last socket operation.
    static SocketErrorCode LastSocketError();
    virtual SocketAddress PeerSocketAddress(SocketDescriptor socket) = 0;
    virtual SocketAddress LocalSocketAddress(SocketDescriptor socket) = 0;
    virtual std::string AddressToText(const std::array<std::uint8_t, 4>& address);
    virtual std::array<std::uint8_t, 4> TextToAddress(const std::string& text);

    // Raises InvalidSocketError when no socket can be made.
    SocketDescriptor NewSocket(int type, int protocol, int family = kPfInet);
    // false when result is not -1; true when the calling thread's failure
    // number is in ignored; otherwise raises SocketError carrying it.
    static bool CheckSocketResult(int result, std::initializer_list<SocketErrorCode> ignored = {});
    [[noreturn]] static void RaiseSocketFailure(SocketErrorCode code);
    static bool IsDottedAddress(const std::string& text);

    // Records the failure of the calling thread's last socket operation; the
    // stack's implementations and the transports call it, LastSocketError reads it.
    static void SetLastSocketError(SocketErrorCode code);
};

}  // namespace smtpclt::net
