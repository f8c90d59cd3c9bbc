#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "net/IdException.h"

// A platform socket; -1 means none.
using TIdStackSocketHandle = int;
inline constexpr TIdStackSocketHandle Id_INVALID_SOCKET = -1;
inline constexpr int Id_SOCKET_ERROR = -1;

// The one address family and the socket kinds the system uses.
inline constexpr int Id_PF_INET = 2;
inline constexpr int Id_SOCK_STREAM = 1;
inline constexpr int Id_SD_Send = 1;

// A wait list of sockets; ready ones remain after a wait.
using TIdSocketList = std::vector<TIdStackSocketHandle>;
inline constexpr std::size_t Id_MaxWaitListSize = 64;

// A failed socket call: carries the stack's error number.
class EIdSocketError : public EIdException {
public:
    EIdSocketError(int code, const std::string& message) : EIdException(message), socket_error_code(code) {}
    std::int32_t socket_error_code;
};

class EIdStackError : public EIdException {
public:
    using EIdException::EIdException;
};

class EIdStackSetSizeExceeded : public EIdStackError {
public:
    EIdStackSetSizeExceeded() : EIdStackError("Set Size Exceeded.") {}
};

class EIdInvalidSocket : public EIdException {
public:
    using EIdException::EIdException;
};

// The one place that calls the platform's sockets. Addresses travel as dotted
// IPv4 text. Operations give the platform-style result (-1 on failure) and leave
// the error number for LastSocketError; CheckSocketResult turns it into EIdSocketError.
class TIdStack {
public:
    TIdStack() = default;
    TIdStack(const TIdStack&) = delete;
    TIdStack& operator=(const TIdStack&) = delete;
    virtual ~TIdStack() = default;

    virtual int BindSocket(TIdStackSocketHandle socket, int family, int port, const std::string& ip) = 0;
    virtual int CloseSocketHandle(TIdStackSocketHandle socket) = 0;
    // Connects and waits until it is made or fails. A signal on abortHandle (a
    // readable descriptor, -1 for none) ends the wait with error 10009, as if the
    // socket had been closed under the connect.
    virtual int ConnectSocket(TIdStackSocketHandle socket, int family, int port, const std::string& ip,
                              int abort_handle = -1) = 0;
    virtual std::string LookupHostAddress(const std::string& host_name) = 0;
    virtual std::string LocalHostName() = 0;
    virtual std::uint16_t HostToNetwork(std::uint16_t value) = 0;
    virtual std::uint16_t NetworkToHost(std::uint16_t value) = 0;
    virtual int ReceiveBytes(TIdStackSocketHandle socket, void* buffer, int length, int flags) = 0;
    // Gives the number of ready sockets, 0 on time-out, -1 on failure.
    // timeout in milliseconds; -2 waits without limit.
    virtual int SelectSockets(TIdSocketList* read_list, TIdSocketList* write_list, TIdSocketList* error_list,
                              int timeout) = 0;
    virtual int SendBytes(TIdStackSocketHandle socket, const void* buffer, int length, int flags) = 0;
    virtual int SetSocketOption(TIdStackSocketHandle socket, int level, int option, const void* value,
                                int length) = 0;
    virtual TIdStackSocketHandle RawSocket(int family, int type, int protocol) = 0;
    virtual int ShutdownSocket(TIdStackSocketHandle socket, int how) = 0;
    virtual std::string SocketErrorText(int number);
    virtual int LastSocketError();
    virtual void PeerSocketAddress(TIdStackSocketHandle socket, int& family, std::string& ip, int& port) = 0;
    virtual void LocalSocketAddress(TIdStackSocketHandle socket, int& family, std::string& ip, int& port) = 0;
    virtual std::string AddressToText(const std::array<std::uint8_t, 4>& address);
    virtual std::array<std::uint8_t, 4> TextToAddress(const std::string& text);

    // Raises EInvalidSocket when no socket can be made.
    TIdStackSocketHandle NewSocket(int type, int protocol);
    // false when result is not -1; true when the failure's number is in ignored;
    // otherwise raises EIdSocketError.
    bool CheckSocketResult(int result, std::initializer_list<int> ignored = {});
    [[noreturn]] void RaiseSocketFailure(int number);
    // "localhost" and dotted addresses are used as they are; any other name is looked up.
    std::string ResolveHostAddress(const std::string& host);
    static bool IsDottedAddress(const std::string& text);

    // The number recorded by the last failure that CheckSocketResult examined.
    std::int32_t LastErrorCode() const { return last_error_code_.load(); }

    // Records the failure of the calling thread's last socket operation; the
    // stack's implementations and I/O handlers call it, LastSocketError reads it.
    static void SetLastSocketError(int number);

private:
    std::atomic<std::int32_t> last_error_code_{0};
};
