/*
 * Runs a socket's connect on a thread of its own and hands the outcome back under one mutex.
 * Execute stores the failure text, sets finished and wakes every waiter, which WaitFinished and
 * Finished observe. Start is to be called once; the destructor joins the thread.
 */
#include "net/ConnectThread.h"

#include <chrono>
#include <exception>

#include "net/SharedSocketApi.h"
#include "net/Socket.h"
#include "net/SocketErrors.h"

namespace smtpclt::net {

ConnectThread::ConnectThread(Socket* socket_binding) : socket_binding_(socket_binding) {}

ConnectThread::~ConnectThread() { WaitFor(); }

void ConnectThread::Start() {
    thread_ = std::thread([this] { Execute(); });
}

void ConnectThread::Execute() {
    std::string failure;
    try {
        int result = socket_binding_->ConnectPeer(kPfInet);
        // A socket closed under the connect ends the run quietly: the waiting side gave up.
        SharedStack()->CheckSocketResult(result,
                                         {SocketErrorCode::kBadDescriptor, SocketErrorCode::kNotSocket});
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        // Exceptions not derived from std::exception still leave a non-empty failure text.
        failure = "Connect failed.";
    }
    // The text is stored under the same lock as the flag, so a waiter that sees finished also sees
    // the text.
    std::lock_guard<std::mutex> guard(lock_);
    failure_text_ = std::move(failure);
    finished_ = true;
    finished_signal_.notify_all();
}

bool ConnectThread::WaitFinished(int timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    if (timeout == -2) {
        finished_signal_.wait(guard, [this] { return finished_; });
        return true;
    }
    // Negative values other than -2 become zero, a check that does not wait.
    if (timeout < 0) timeout = 0;
    return finished_signal_.wait_for(guard, std::chrono::milliseconds(timeout), [this] { return finished_; });
}

bool ConnectThread::Finished() const {
    std::lock_guard<std::mutex> guard(lock_);
    return finished_;
}

void ConnectThread::WaitFor() {
    // The joinable check lets WaitFor run twice or before Start.
    if (thread_.joinable()) thread_.join();
}

std::string ConnectThread::FailureText() const {
    std::lock_guard<std::mutex> guard(lock_);
    return failure_text_;
}

}  // namespace smtpclt::net
