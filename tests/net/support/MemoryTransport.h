#pragma once
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/Connection.h"
#include "net/SocketErrors.h"
#include "net/Transport.h"

namespace smtpclt::net {

// A transport over memory for connection tests: serves scripted input one
// chunk per receive call and records every byte sent, without any socket.
//
//   auto owned = std::make_unique<MemoryTransport>();
//   MemoryTransport& io = *owned;  // the connection owns it; the test looks on
//   io.AddInput("220 ready\r\n");
//   Connection client({}, std::move(owned));
//   client.Connect();              // "connects" the transport
//   client.WriteLine("EHLO x");  client.FlushWriteBuffer();
//   io.written == "EHLO x\r\n"
class MemoryTransport : public Transport {
public:
    // What each later receive call gives, in order.
    void AddInput(const std::string& chunk) { input_.push_back(chunk); }

    // When the script is used up: true, the peer closes (receive gives 0);
    // false, the peer stays silent (a wait times out at once).
    bool close_when_input_ends = true;
    // A send failure to simulate: the stack's error number (e.g. 10054) given
    // by every send once set; 0 for none.
    SocketErrorCode send_error = SocketErrorCode::kNone;
    // The most one send call takes (to exercise partial sends); 0 for no limit.
    int max_send_chunk = 0;

    std::string written;             // every byte sent, in order
    std::vector<std::string> sends;  // the bytes of each send call
    int receive_calls = 0;
    int wait_calls = 0;
    std::vector<Timeout> wait_timeouts;  // the time-out of each wait

    void Close() override { open_ = false; }
    void Connect(const ConnectionOptions& options, const StatusEvent& on_status) override;
    bool IsOpen() override { return open_; }
    bool WaitReadable(Timeout timeout) override;
    int ReceiveRaw(void* buffer, int length) override;
    int SendRaw(const void* buffer, int length) override;

    std::string connected_host;
    int connected_port = 0;

private:
    bool open_ = false;
    std::deque<std::string> input_;
};

// A connection over a MemoryTransport it owns, and that transport to look at.
class MemoryConnection {
public:
    explicit MemoryConnection(ConnectionOptions options = {})
        : MemoryConnection(std::make_unique<MemoryTransport>(), std::move(options)) {}

    MemoryTransport& io;
    Connection connection;

private:
    MemoryConnection(std::unique_ptr<MemoryTransport> transport, ConnectionOptions options)
        : io(*transport), connection(std::move(options), std::move(transport)) {}
};

}  // namespace smtpclt::net
