#include "net/ConnectThread.h"

#include <chrono>
#include <exception>

#include "net/SharedStack.h"
#include "net/SocketErrors.h"
#include "net/SocketHandle.h"

TIdConnectThread::TIdConnectThread(TIdSocketHandle* socket_binding) : socket_binding_(socket_binding) {}

TIdConnectThread::~TIdConnectThread() { WaitFor(); }

void TIdConnectThread::Start() { thread_ = std::thread([this] { Execute(); }); }

void TIdConnectThread::Execute() {
    std::string failure;
    try {
        int result = socket_binding_->ConnectPeer(Id_PF_INET);
        // A socket closed under the connect ends the run quietly: the waiting side gave up.
        SharedStack()->CheckSocketResult(result, {IdSocketErrors::Id_WSAEBADF, IdSocketErrors::Id_WSAENOTSOCK});
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "Connect failed.";
    }
    std::lock_guard<std::mutex> guard(lock_);
    failure_text_ = std::move(failure);
    finished_ = true;
    finished_signal_.notify_all();
}

bool TIdConnectThread::WaitFinished(int timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    if (timeout == -2) {
        finished_signal_.wait(guard, [this] { return finished_; });
        return true;
    }
    if (timeout < 0) timeout = 0;
    return finished_signal_.wait_for(guard, std::chrono::milliseconds(timeout), [this] { return finished_; });
}

bool TIdConnectThread::Finished() const {
    std::lock_guard<std::mutex> guard(lock_);
    return finished_;
}

void TIdConnectThread::WaitFor() {
    if (thread_.joinable()) thread_.join();
}

std::string TIdConnectThread::FailureText() const {
    std::lock_guard<std::mutex> guard(lock_);
    return failure_text_;
}
