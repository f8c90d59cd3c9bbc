#pragma once
#include <atomic>
#include <mutex>

namespace smtpclt::net {
class Socket;
}  // namespace smtpclt::net

namespace smtpclt::app {

// What one thread raises to end the network waits of another: shared by the
// window's send job (which raises it) and each AbortableTransport the session
// makes (which watch it). Once raised it stays raised.
class AbortSignal {
public:
    AbortSignal();
    ~AbortSignal();
    AbortSignal(const AbortSignal&) = delete;
    AbortSignal& operator=(const AbortSignal&) = delete;

    // Any thread: wakes every wait on wake_handle() and the connect of the
    // watched socket.
    void Raise();
    bool raised() const { return raised_; }
    // Readable once raised; -1 when none could be made.
    int wake_handle() const { return wake_handle_; }

    // The socket whose connect Raise() wakes, from Watch until Forget with the
    // same socket (a newer transport may have taken over meanwhile).
    void Watch(net::Socket* socket);
    void Forget(const net::Socket* socket);

private:
    std::atomic<bool> raised_{false};
    int wake_handle_ = -1;  // an eventfd
    std::mutex lock_;
    net::Socket* watched_ = nullptr;  // not owned
};

}  // namespace smtpclt::app
