#pragma once
#include <string>

#include "net/ConnectionOptions.h"
#include "net/Status.h"

namespace smtpclt::net {

// What a connection reads and writes through. Abstract, so that a connection
// can run over a socket or, in tests, over memory. The connection owns it.
class Transport {
public:
    Transport() = default;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;
    // Derived transports close themselves in their own destructor.
    virtual ~Transport() = default;

    // Resolves options.host (through options.resolver) and connects to its
    // port within options.connect_timeout; options.read_timeout bounds each
    // later wait for room to send. on_status hears of resolving and of each
    // attempt.
    virtual void Connect(const ConnectionOptions& options, const StatusEvent& on_status) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() = 0;
    // True when data (or the peer's close) is waiting; false on time-out.
    virtual bool WaitReadable(Timeout timeout) = 0;
    // Count received, 0 when the peer has closed, -1 on failure (the number
    // goes to SocketApi::SetLastSocketError).
    virtual int ReceiveRaw(void* buffer, int length) = 0;
    // Count sent or -1 on failure, as ReceiveRaw. A send that finds no room
    // within the read time-out fails with SocketErrorCode::kWouldBlock.
    virtual int SendRaw(const void* buffer, int length) = 0;
};

}  // namespace smtpclt::net
