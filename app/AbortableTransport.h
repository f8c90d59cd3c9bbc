#pragma once
#include <memory>

#include "app/AbortSignal.h"
#include "net/TlsTransport.h"

namespace smtpclt::app {

// A socket transport whose waits another thread can end: raising the shared
// AbortSignal wakes a connect, a read waiting for the server or a write
// waiting for room, and every later read, write or connect raises
// ClosedSocketError. The socket itself stays with the thread that uses it,
// so nothing is closed under its feet. It speaks TLS when the session asks
// for it; the TLS handshake, reads and writes wait here too.
class AbortableTransport : public net::TlsTransport {
public:
    explicit AbortableTransport(std::shared_ptr<AbortSignal> signal);
    ~AbortableTransport() override;

    void Connect(const net::ConnectionOptions& options, const net::StatusEvent& on_status) override;
    bool WaitReadable(net::Timeout timeout) override;
    int ReceiveRaw(void* buffer, int length) override;
    // Sends what there is room for without blocking, after waiting for room.
    int SendRaw(const void* buffer, int length) override;

protected:
    bool WaitSocket(bool for_write, net::Timeout timeout) override;

private:
    // Waits until the socket has the events or the abort comes; false on time-out.
    bool Wait(short events, net::Timeout timeout);
    void CheckAborted() const;

    std::shared_ptr<AbortSignal> signal_;
};

}  // namespace smtpclt::app
