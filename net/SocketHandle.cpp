/*
 * Wraps one platform socket taken from the shared stack. AcquireSocket opens it, and BindLocal
 * fixes the local end, either at the set Port or by trying the client port range from the top
 * down. ConnectPeer links it to RemoteIP and RemotePort, then reads back both ends. lock_ guards
 * socketOpen_, osSocket_ and the connect state, so ReleaseSocket on another thread can wake a
 * running ConnectPeer through an eventfd and wait for it to finish before closing the socket.
 * Reads, writes and options go straight to the stack with the held handle.
 */
#include "net/SocketHandle.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "net/SharedStack.h"
#include "net/SocketErrors.h"

namespace {

// Builds the message of the range errors; for example, low 5000 and high 4000 under "Invalid Port
// Range" give "Invalid Port Range (5000 - 4000)".
std::string RangeText(const char* head, int low, int high) {
    return std::string(head) + " (" + std::to_string(low) + " - " + std::to_string(high) + ")";
}

}  // namespace

EIdInvalidPortRange::EIdInvalidPortRange(int low, int high)
    : EIdSocketHandleError(RangeText("Invalid Port Range", low, high)) {}

EIdCanNotBindPortInRange::EIdCanNotBindPortInRange(int low, int high)
    : EIdSocketHandleError(RangeText("Can not bind in port range", low, high)) {}

TIdSocketHandle::TIdSocketHandle() { ClearBinding(true); }

TIdSocketHandle::~TIdSocketHandle() { ReleaseSocket(); }

bool TIdSocketHandle::SocketOpen() const {
    std::lock_guard<std::mutex> guard(lock_);
    return socketOpen_;
}

// Any socket held before is closed first, so a handle holds at most one. NewSocket runs outside
// the lock and throws EIdInvalidSocket when no socket can be made, leaving the fields unchanged.
void TIdSocketHandle::AcquireSocket(int socketType, int protocol) {
    ReleaseSocket();
    TIdStackSocketHandle s = SharedStack()->NewSocket(socketType, protocol);
    std::lock_guard<std::mutex> guard(lock_);
    osSocket_ = s;
    socketOpen_ = true;
}

// Marks the socket closed before anything else, so a later ConnectPeer or SocketOpen sees it
// closed. The wait gives up lock_ until TDone clears connecting_, and only then are the send side
// shut down and the handle closed, so the connect never runs on a closed descriptor. osSocket_
// keeps its old value afterwards.
void TIdSocketHandle::ReleaseSocket() {
    std::unique_lock<std::mutex> guard(lock_);
    if (!socketOpen_) return;
    socketOpen_ = false;
    // An eventfd takes an 8-byte counter; adding 1 makes it readable, which ConnectSocket takes as
    // the signal to abandon the connect.
    if (connecting_) {
        std::uint64_t one = 1;
        (void)!::write(wakeHandle_, &one, sizeof one);
        connectDone_.wait(guard, [this] { return !connecting_; });
    }
    TIdStack* stack = SharedStack();
    stack->ShutdownSocket(osSocket_, Id_SD_Send);
    stack->CloseSocketHandle(osSocket_);
}

// Forgets osSocket_ without closing it, so a caller holding an open socket must call ReleaseSocket
// first. withLocal false keeps IP and Port; the remote end is always cleared.
void TIdSocketHandle::ClearBinding(bool withLocal) {
    std::lock_guard<std::mutex> guard(lock_);
    socketOpen_ = false;
    osSocket_ = Id_INVALID_SOCKET;
    if (withLocal) {
        IP.clear();
        Port = 0;
    }
    RemoteIP.clear();
    RemotePort = 0;
}

// A set Port, or a range with either end 0, binds once at IP and Port. Only a full range is
// searched; for example, Port 0 with ClientPortMin 5000 and ClientPortMax 4000 throws
// EIdInvalidPortRange.
void TIdSocketHandle::BindLocal() {
    if (Port != 0 || ClientPortMin == 0 || ClientPortMax == 0) {
        if (!TryBindLocal()) throw EIdCouldNotBindSocket();
    } else if (ClientPortMin > ClientPortMax) {
        throw EIdInvalidPortRange(ClientPortMin, ClientPortMax);
    } else {
        BindInClientRange();
    }
}

// Returns false only when the address is in use, so the range search can go on; any other failure
// raises. On success IP and Port are read back from the socket.
bool TIdSocketHandle::TryBindLocal() {
    TIdStack* stack = SharedStack();
    int result = stack->BindSocket(osSocket_, Id_PF_INET, Port, IP);
    if (stack->CheckSocketResult(result, {IdSocketErrors::Id_WSAEADDRINUSE})) return false;
    RefreshLocal();
    return true;
}

void TIdSocketHandle::BindInClientRange() {
    // Tries from the top down: for 4000 to 4002 the order is 4002, 4001, 4000. When all fail, Port
    // keeps the last value tried.
    for (int port = ClientPortMax; port >= ClientPortMin; --port) {
        Port = port;
        if (TryBindLocal()) return;
    }
    throw EIdCanNotBindPortInRange(ClientPortMin, ClientPortMax);
}

void TIdSocketHandle::SetRemote(const std::string& ip, int port) {
    RemoteIP = ip;
    RemotePort = port;
}

int TIdSocketHandle::ConnectPeer(int family) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!socketOpen_) {
            // Closed before the connect began, as a close under a running connect reports.
            TIdStack::SetLastSocketError(IdSocketErrors::Id_WSAEBADF);
            return Id_SOCKET_ERROR;
        }
        // Made under lock_ for each connect, so ReleaseSocket finds either no connect or one with
        // a valid wake handle.
        wakeHandle_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeHandle_ < 0) {
            // Without a way to wake it, a connect could not be abandoned.
            TIdStack::SetLastSocketError(IdSocketErrors::FromErrno(errno));
            return Id_SOCKET_ERROR;
        }
        connecting_ = true;
    }
    // Whatever happens below, a waiting ReleaseSocket must be let go.
    struct TDone {
        TIdSocketHandle* self;
        // Runs on return and on exceptions alike, so connecting_ is always cleared and a waiting
        // ReleaseSocket is notified; the eventfd lives only as long as the connect.
        ~TDone() {
            std::lock_guard<std::mutex> guard(self->lock_);
            self->connecting_ = false;
            if (self->wakeHandle_ >= 0) ::close(self->wakeHandle_);
            self->wakeHandle_ = -1;
            self->connectDone_.notify_all();
        }
    } done{this};

    // osSocket_ is read without lock_; ReleaseSocket waits for connecting_ to clear before closing
    // it, so it stays valid during the call.
    int result = SharedStack()->ConnectSocket(osSocket_, family, RemotePort, RemoteIP, wakeHandle_);
    if (result != Id_SOCKET_ERROR) {
        RefreshLocal();
        RefreshRemote();
    }
    return result;
}

void TIdSocketHandle::RefreshLocal() {
    int family = 0;
    SharedStack()->LocalSocketAddress(osSocket_, family, IP, Port);
}

void TIdSocketHandle::RefreshRemote() {
    int family = 0;
    SharedStack()->PeerSocketAddress(osSocket_, family, RemoteIP, RemotePort);
}

// Throws rather than returning false when closed, so a reader sees the close as the end of the
// connection. With one socket in the list, 1 means it is readable; 0 (time-out) and -1 (failure)
// both give false.
bool TIdSocketHandle::SocketReadable(int timeout) {
    if (!SocketOpen()) throw EIdConnClosedGracefully();
    TIdSocketList readList{osSocket_};
    return SharedStack()->SelectSockets(&readList, nullptr, nullptr, timeout) == 1;
}

int TIdSocketHandle::HandleReceive(void* buffer, int length) {
    return SharedStack()->ReceiveBytes(osSocket_, buffer, length, 0);
}

int TIdSocketHandle::HandleSend(const void* buffer, int length) {
    return SharedStack()->SendBytes(osSocket_, buffer, length, 0);
}

// No error is ignored here, so any failure raises EIdSocketError.
void TIdSocketHandle::SetOption(int level, int option, const void* value, int length) {
    TIdStack* stack = SharedStack();
    stack->CheckSocketResult(stack->SetSocketOption(osSocket_, level, option, value, length));
}
