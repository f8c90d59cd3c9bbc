#pragma once
#include <atomic>

#include "net/TlsTransport.h"

namespace smtpclt::app {

// A socket transport whose waits another thread can end: Abort() wakes a
// read waiting for the server or a write waiting for room, and every later
// read, write or connect raises ClosedSocketError. The socket itself stays with
// the thread that uses it, so nothing is closed under its feet. It speaks TLS
// when the session asks for it; the TLS handshake, reads and writes wait here too.
class AbortableTransport : public net::TlsTransport {
public:
    AbortableTransport();
    ~AbortableTransport() override;

    // Any thread.
    void Abort();
    bool Aborted() const { return aborted_; }

    void ConnectHandler(const std::string& host, int port, const std::string& bound_ip, int bound_port,
                        int bound_port_low, int bound_port_high, int timeout) override;
    bool WaitReadable(int timeout) override;
    int ReceiveRaw(void* buffer, int length) override;
    // Sends what there is room for without blocking, after waiting for room.
    int SendRaw(const void* buffer, int length) override;

protected:
    bool WaitSocket(bool for_write, int timeout) override;

private:
    // Waits until the socket has the events or the abort comes; false on time-out.
    bool Wait(short events, int timeout);
    void CheckAborted() const;

    std::atomic<bool> aborted_{false};
    int wake_handle_ = -1;  // an eventfd, signalled by Abort()
};

}  // namespace smtpclt::app
