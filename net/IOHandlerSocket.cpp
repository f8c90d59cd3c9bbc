/*
 * Runs one TCP connection through a socket handle that the handler owns and reuses across
 * reconnects. ConnectHandler acquires a stream socket, binds it to the given local address or port
 * range, and resolves the host. It then connects either on the calling thread or, with a positive
 * time-out, on a helper thread that a close can interrupt. Receive and send throw EIdClosedSocket
 * unless the handle has an open socket.
 */
#include "net/IOHandlerSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cstdint>

#include "net/ConnectThread.h"
#include "net/SharedStack.h"

TIdIOHandlerSocket::~TIdIOHandlerSocket() {
    CloseHandler();
    socketBinding_.reset();
}

void TIdIOHandlerSocket::CloseHandler() {
    if (socketBinding_) socketBinding_->ReleaseSocket();
}

// An existing handle is reused by clearing its binding rather than being allocated again.
void TIdIOHandlerSocket::OpenHandler() {
    if (socketBinding_)
        socketBinding_->ClearBinding(true);
    else
        socketBinding_ = std::make_unique<TIdSocketHandle>();
}

bool TIdIOHandlerSocket::HandlerConnected() { return socketBinding_ && socketBinding_->SocketOpen(); }

// Dereferences the handle without a check, so it must follow OpenHandler or ConnectHandler.
bool TIdIOHandlerSocket::WaitReadable(int timeout) { return socketBinding_->SocketReadable(timeout); }

int TIdIOHandlerSocket::ReceiveRaw(void* buffer, int length) {
    if (!HandlerConnected()) throw EIdClosedSocket();
    return socketBinding_->HandleReceive(buffer, length);
}

int TIdIOHandlerSocket::SendRaw(const void* buffer, int length) {
    if (!HandlerConnected()) throw EIdClosedSocket();
    return socketBinding_->HandleSend(buffer, length);
}

void TIdIOHandlerSocket::ConnectHandler(const std::string& host, int port, const std::string& boundIP,
                                        int boundPort, int boundPortLow, int boundPortHigh, int timeout) {
    if (!socketBinding_) OpenHandler();
    TIdSocketHandle& binding = *socketBinding_;
    binding.AcquireSocket(Id_SOCK_STREAM, 0);
    binding.IP = boundIP;
    binding.Port = boundPort;
    binding.ClientPortMin = boundPortLow;
    binding.ClientPortMax = boundPortHigh;
    binding.BindLocal();

    TIdStack* stack = SharedStack();
    // The resolving notice is raised for names only, since a dotted address needs no lookup.
    if (!TIdStack::IsDottedAddress(host)) NotifyStatus(TIdStatus::hsResolving, host);
    binding.SetRemote(stack->ResolveHostAddress(host), port);

    if (!UseNagle) {
        std::int32_t on = 1;
        binding.SetOption(IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    NotifyStatus(TIdStatus::hsConnecting, binding.RemoteIP);

    // A time-out of -1 or 0 means a blocking connect on this thread, with the socket result
    // checked by the stack.
    if (timeout == -1 || timeout == 0)
        stack->CheckSocketResult(binding.ConnectPeer(Id_PF_INET));
    else
        ConnectWithTimeout(timeout);
}

void TIdIOHandlerSocket::ConnectWithTimeout(int timeout) {
    auto thread = std::make_unique<TIdConnectThread>(socketBinding_.get());
    thread->Start();
    // The waiting side wakes as soon as the thread has finished; the time-out
    // only bounds the wait.
    if (thread->WaitFinished(timeout)) {
        thread->WaitFor();
        std::string failure = thread->FailureText();
        if (!failure.empty()) throw EIdConnectException(failure);
        return;
    }
    // Closing wakes the connect and waits until it has let go of the socket.
    CloseHandler();
    // The join comes before the thread object is destroyed at scope exit, on the failure path as
    // on the time-out path.
    thread->WaitFor();
    throw EIdConnectTimeout();
}
