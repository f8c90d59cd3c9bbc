/*
 * Implements the memory transport. Connect only records the host and port and marks the transport
 * open. Receives consume the scripted chunks from the front of the queue, and sends append to
 * written and sends. The wait, receive and send calls all throw ClosedSocketError while the
 * transport is not open. Each wait is counted and its timeout recorded.
 */
#include "net/support/MemoryTransport.h"

#include <algorithm>
#include <cstring>

#include "net/SocketApi.h"
#include "net/SocketTransport.h"

namespace smtpclt::net {

void MemoryTransport::Connect(const ConnectionOptions& options, const StatusEvent&) {
    connected_host = options.host;
    connected_port = options.port;
    open_ = true;
}

bool MemoryTransport::WaitReadable(Timeout timeout) {
    ++wait_calls;
    wait_timeouts.push_back(timeout);
    if (!open_) throw ClosedSocketError();
    // With no input left, close_when_input_ends set reports readable, and the next ReceiveRaw then
    // returns 0 to signal a peer close. Unset, the wait returns false, which callers see as a
    // timeout.
    return !input_.empty() || close_when_input_ends;
}

int MemoryTransport::ReceiveRaw(void* buffer, int length) {
    if (!open_) throw ClosedSocketError();
    ++receive_calls;
    if (input_.empty()) return 0;
    std::string& chunk = input_.front();
    // A chunk is never merged with the next. For "220 ready\r\n" (11 bytes) and length 4, the call
    // gives "220 " and leaves 7 bytes for the next call.
    auto n = std::min<std::size_t>(chunk.size(), static_cast<std::size_t>(length));
    std::memcpy(buffer, chunk.data(), n);
    chunk.erase(0, n);
    if (chunk.empty()) input_.pop_front();
    return static_cast<int>(n);
}

int MemoryTransport::SendRaw(const void* buffer, int length) {
    if (!open_) throw ClosedSocketError();
    // The error is set as the stack's last socket error, so the caller reads it the same way as
    // after a real failed send. Nothing is recorded.
    if (send_error != SocketErrorCode::kNone) {
        SocketApi::SetLastSocketError(send_error);
        return kSocketError;
    }
    // With max_send_chunk 3, a 10-byte send takes 3 bytes and returns 3, so the caller must send
    // the rest itself.
    if (max_send_chunk > 0) length = std::min(length, max_send_chunk);
    std::string bytes(static_cast<const char*>(buffer), static_cast<std::size_t>(length));
    written += bytes;
    sends.push_back(std::move(bytes));
    return length;
}

}  // namespace smtpclt::net
