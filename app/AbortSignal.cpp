/*
 * Lets one thread end another's network waits: Raise sets a flag that stays set, wakes the connect
 * of the socket that Watch registered, and writes to an eventfd that waiting code polls. The mutex
 * keeps Raise from reaching a socket that Forget has just dropped.
 */
#include "app/AbortSignal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "net/Socket.h"

namespace smtpclt::app {

// When eventfd fails the handle stays -1, and Raise then only sets the flag and wakes the watched
// connect.
AbortSignal::AbortSignal() : wake_handle_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

AbortSignal::~AbortSignal() {
    if (wake_handle_ >= 0) ::close(wake_handle_);
}

void AbortSignal::Raise() {
    std::lock_guard<std::mutex> guard(lock_);
    raised_ = true;
    // A connect waiting for the server ends now, not at its time-out.
    if (watched_) watched_->WakeConnect();
    if (wake_handle_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_handle_, &one, sizeof one);
    }
}

void AbortSignal::Watch(net::Socket* socket) {
    std::lock_guard<std::mutex> guard(lock_);
    watched_ = socket;
}

void AbortSignal::Forget(const net::Socket* socket) {
    std::lock_guard<std::mutex> guard(lock_);
    if (watched_ == socket) watched_ = nullptr;
}

}  // namespace smtpclt::app
