/*
 * An in-memory IO handler that records the connected host and port, serves queued input chunks to
 * receive calls and records sent bytes. Every wait, receive and send throws EIdClosedSocket unless
 * the handler is open.
 */
#include "net/support/MemoryIOHandler.h"

#include <algorithm>
#include <cstring>

#include "net/IOHandlerSocket.h"
#include "net/Stack.h"

void TMemoryIOHandler::ConnectHandler(const std::string& host, int port, const std::string&, int, int, int, int) {
    ConnectedHost = host;
    ConnectedPort = port;
    open_ = true;
}

bool TMemoryIOHandler::WaitReadable(int timeout) {
    ++WaitCalls;
    WaitTimeouts.push_back(timeout);
    if (!open_) throw EIdClosedSocket();
    // When input is used up, CloseWhenInputEnds makes the wait report readable, so the next
    // receive returns 0 as if the peer had closed.
    return !input_.empty() || CloseWhenInputEnds;
}

int TMemoryIOHandler::ReceiveRaw(void* buffer, int length) {
    if (!open_) throw EIdClosedSocket();
    ++ReceiveCalls;
    if (input_.empty()) return 0;
    std::string& chunk = input_.front();
    // A receive never crosses a chunk boundary. A 10-byte chunk read with length 4 gives 4 bytes
    // and leaves 6 at the front of the queue.
    auto n = std::min<std::size_t>(chunk.size(), static_cast<std::size_t>(length));
    std::memcpy(buffer, chunk.data(), n);
    chunk.erase(0, n);
    if (chunk.empty()) input_.pop_front();
    return static_cast<int>(n);
}

int TMemoryIOHandler::SendRaw(const void* buffer, int length) {
    if (!open_) throw EIdClosedSocket();
    // A set SendError stores the error and fails every send, before anything is recorded.
    if (SendError != 0) {
        TIdStack::SetLastSocketError(SendError);
        return Id_SOCKET_ERROR;
    }
    // Caps each send so callers must loop over partial sends.
    if (MaxSendChunk > 0) length = std::min(length, MaxSendChunk);
    std::string bytes(static_cast<const char*>(buffer), static_cast<std::size_t>(length));
    Written += bytes;
    Sends.push_back(std::move(bytes));
    return length;
}
