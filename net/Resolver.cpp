#include "net/Resolver.h"

#include <mutex>

#include "net/SystemResolver.h"

namespace {

std::mutex& ResolverLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<TIdResolver>& ResolverSlot() {
    static std::shared_ptr<TIdResolver> resolver;
    return resolver;
}

}  // namespace

std::shared_ptr<TIdResolver> TIdResolver::Current() {
    std::lock_guard<std::mutex> guard(ResolverLock());
    auto& slot = ResolverSlot();
    if (!slot) slot = std::make_shared<TIdSystemResolver>();
    return slot;
}

std::shared_ptr<TIdResolver> TIdResolver::SetCurrent(std::shared_ptr<TIdResolver> resolver) {
    std::lock_guard<std::mutex> guard(ResolverLock());
    auto previous = std::move(ResolverSlot());
    ResolverSlot() = std::move(resolver);
    return previous;
}
