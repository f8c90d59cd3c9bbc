/*
 * Keeps one reference-counted PosixSocketApi for the whole process. The first AcquireSharedStack
 * creates it and the matching last ReleaseSharedStack destroys it. The owner and the count change
 * only under StackLock. The raw pointer is atomic so SharedStack can read it without the lock.
 */
#include "net/SharedSocketApi.h"

#include <atomic>
#include <memory>

#include "net/PosixSocketApi.h"

namespace smtpclt::net {

namespace {

std::unique_ptr<SocketApi> g_stack_owner;         // guarded by StackLock
std::atomic<SocketApi*> g_shared_stack{nullptr};  // read without the lock
std::int32_t g_stack_user_count = 0;              // guarded by StackLock

}  // namespace

std::mutex& StackLock() {
    static std::mutex lock;
    return lock;
}

SocketApi* SharedStack() { return g_shared_stack.load(); }

std::int32_t StackUserCount() {
    std::lock_guard<std::mutex> guard(StackLock());
    return g_stack_user_count;
}

void AcquireSharedStack() {
    std::lock_guard<std::mutex> guard(StackLock());
    // Only the first user creates the stack; later acquires just raise the count.
    if (g_stack_user_count == 0) {
        g_stack_owner = std::make_unique<PosixSocketApi>();
        g_shared_stack = g_stack_owner.get();
    }
    ++g_stack_user_count;
}

void ReleaseSharedStack() {
    std::lock_guard<std::mutex> guard(StackLock());
    // Example: two acquires bring the count to 2. The first release only lowers it to 1, and the
    // second destroys the stack and leaves 0.
    if (g_stack_user_count == 1) {
        // The pointer is cleared before the owner is freed, so a reader that loads it afterwards
        // gets null rather than the freed object.
        g_shared_stack = nullptr;
        g_stack_owner.reset();
    }
    // A release with no users left changes nothing, so the count never goes below 0.
    if (g_stack_user_count > 0) --g_stack_user_count;
}

}  // namespace smtpclt::net
