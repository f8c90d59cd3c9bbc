#include "net/ConnectThread.h"

#include <chrono>
#include <exception>

#include "net/SharedStack.h"
#include "net/SocketErrors.h"
#include "net/SocketHandle.h"

TIdConnectThread::TIdConnectThread(TIdSocketHandle* socketBinding) : socketBinding_(socketBinding) {}

TIdConnectThread::~TIdConnectThread() { WaitFor(); }

void TIdConnectThread::Start() { thread_ = std::thread([this] { Execute(); }); }

void TIdConnectThread::Execute() {
    std::string failure;
    try {
        int result = socketBinding_->ConnectPeer(Id_PF_INET);
        // A socket closed under the connect ends the run quietly: the waiting side gave up.
        SharedStack()->CheckSocketResult(result, {IdSocketErrors::Id_WSAEBADF, IdSocketErrors::Id_WSAENOTSOCK});
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "Connect failed.";
    }
    std::lock_guard<std::mutex> guard(lock_);
    failureText_ = std::move(failure);
    finished_ = true;
    finishedSignal_.notify_all();
}

bool TIdConnectThread::WaitFinished(int timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    if (timeout == -2) {
        finishedSignal_.wait(guard, [this] { return finished_; });
        return true;
    }
    if (timeout < 0) timeout = 0;
    return finishedSignal_.wait_for(guard, std::chrono::milliseconds(timeout), [this] { return finished_; });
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
    return failureText_;
}
