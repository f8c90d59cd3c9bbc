/*
 * Keeps two-way links so that each component learns when its partner is destroyed: linking puts
 * each in the other's list. A dying component unlinks itself from every partner, then calls the
 * partner's Notification with kRemove.
 */
#include "net/BaseComponent.h"

#include <algorithm>

namespace smtpclt::net {

BaseComponent::~BaseComponent() {
    // Links go both ways, so neither side is left with a dangling entry.
    auto others = std::move(free_notifies_);
    free_notifies_.clear();
    for (auto* other : others) {
        other->Unlink(this);
        other->Notification(this, Operation::kRemove);
    }
}

void BaseComponent::FreeNotification(BaseComponent* other) {
    // Null and self are ignored, and an existing link is not added again.
    if (!other || other == this) return;
    if (std::find(free_notifies_.begin(), free_notifies_.end(), other) == free_notifies_.end()) {
        free_notifies_.push_back(other);
        other->free_notifies_.push_back(this);
    }
}

void BaseComponent::RemoveFreeNotification(BaseComponent* other) {
    if (!other) return;
    Unlink(other);
    other->Unlink(this);
}

void BaseComponent::Notification(BaseComponent*, Operation) {}

void BaseComponent::Unlink(BaseComponent* other) {
    free_notifies_.erase(std::remove(free_notifies_.begin(), free_notifies_.end(), other),
                         free_notifies_.end());
}

}  // namespace smtpclt::net
