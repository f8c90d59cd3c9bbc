#include "net/Resolver.h"

#include <mutex>

#include "net/SystemResolver.h"

namespace smtpclt::net {

namespace {

std::mutex& ResolverLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<Resolver>& ResolverSlot() {
    static std::shared_ptr<Resolver> resolver;
    return resolver;
}

}  // namespace

std::shared_ptr<Resolver> Resolver::Current() {
    std::lock_guard<std::mutex> guard(ResolverLock());
    auto& slot = ResolverSlot();
    if (!slot) slot = std::make_shared<SystemResolver>();
    return slot;
}

std::shared_ptr<Resolver> Resolver::SetCurrent(std::shared_ptr<Resolver> resolver) {
    std::lock_guard<std::mutex> guard(ResolverLock());
    auto previous = std::move(ResolverSlot());
    ResolverSlot() = std::move(resolver);
    return previous;
}

}  // namespace smtpclt::net
