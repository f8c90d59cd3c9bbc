#pragma once
#include <cstdint>
#include <mutex>

#include "net/Stack.h"

// The process's one stack: it exists while at least one network component
// (TIdComponent) lives. StackLock guards the count and the stack's creation and release.
TIdStack* SharedStack();
std::int32_t StackUserCount();
std::mutex& StackLock();

// Called by every component's construction and destruction.
void AcquireSharedStack();
void ReleaseSharedStack();
