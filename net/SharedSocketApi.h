#pragma once
#include <cstdint>
#include <mutex>

#include "net/SocketApi.h"

namespace smtpclt::net {

// The process's one stack: it exists while at least one network component
// (Component) lives. StackLock guards the count and the stack's creation and release.
SocketApi* SharedStack();
std::int32_t StackUserCount();
std::mutex& StackLock();

// Called by every component's construction and destruction.
void AcquireSharedStack();
void ReleaseSharedStack();

}  // namespace smtpclt::net
