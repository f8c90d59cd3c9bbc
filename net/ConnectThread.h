#pragma once
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace smtpclt::net {

class Socket;

// Connects a socket handle on a thread of its own, so that the caller can give
// up after a time-out. The caller frees it; freeing waits for the thread's end.
class ConnectThread {
public:
    explicit ConnectThread(Socket* socket_binding);
    ConnectThread(const ConnectThread&) = delete;
    ConnectThread& operator=(const ConnectThread&) = delete;
    ~ConnectThread();

    void Start();
    // Waits until the run has finished or timeout milliseconds have passed
    // (-2: without limit); gives whether it has finished.
    bool WaitFinished(int timeout);
    bool Finished() const;
    // Waits for the thread's end.
    void WaitFor();
    // The failed connect's message; empty after a success or an abandoned connect.
    std::string FailureText() const;

private:
    void Execute();

    Socket* socket_binding_;  // not owned
    mutable std::mutex lock_;
    std::condition_variable finished_signal_;
    bool finished_ = false;
    std::string failure_text_;
    std::thread thread_;
};

}  // namespace smtpclt::net
