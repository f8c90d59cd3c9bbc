/*
 * Reference-counts a single process-wide TIdStackPosix in the global namespace. The first
 * AcquireSharedStack creates it and the last matching release destroys it. Owner and count are
 * guarded by StackLock, and SharedStack reads the atomic pointer without locking.
 */
#include "net/SharedStack.h"

#include <atomic>
#include <memory>

#include "net/StackPosix.h"

namespace {

std::unique_ptr<TIdStack> gStackOwner;      // guarded by StackLock
std::atomic<TIdStack*> gSharedStack{nullptr};  // read without the lock
std::int32_t gStackUserCount = 0;            // guarded by StackLock

}  // namespace

std::mutex& StackLock() {
    static std::mutex lock;
    return lock;
}

TIdStack* SharedStack() { return gSharedStack.load(); }

std::int32_t StackUserCount() {
    std::lock_guard<std::mutex> guard(StackLock());
    return gStackUserCount;
}

void AcquireSharedStack() {
    std::lock_guard<std::mutex> guard(StackLock());
    // Created only when the count is 0, so every user shares the same stack.
    if (gStackUserCount == 0) {
        gStackOwner = std::make_unique<TIdStackPosix>();
        gSharedStack = gStackOwner.get();
    }
    ++gStackUserCount;
}

void ReleaseSharedStack() {
    std::lock_guard<std::mutex> guard(StackLock());
    // The stack is destroyed when the last user (count 1) releases. The pointer is nulled before
    // the owner is reset, and releases at count 0 are ignored.
    if (gStackUserCount == 1) {
        gSharedStack = nullptr;
        gStackOwner.reset();
    }
    if (gStackUserCount > 0) --gStackUserCount;
}
