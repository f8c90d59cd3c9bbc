#include "net/BaseComponent.h"

#include <algorithm>

TIdBaseComponent::~TIdBaseComponent() {
    // Links go both ways, so neither side is left with a dangling entry.
    auto others = std::move(free_notifies_);
    free_notifies_.clear();
    for (auto* other : others) {
        other->Unlink(this);
        other->Notification(this, TOperation::opRemove);
    }
}

void TIdBaseComponent::FreeNotification(TIdBaseComponent* other) {
    if (!other || other == this) return;
    if (std::find(free_notifies_.begin(), free_notifies_.end(), other) == free_notifies_.end()) {
        free_notifies_.push_back(other);
        other->free_notifies_.push_back(this);
    }
}

void TIdBaseComponent::RemoveFreeNotification(TIdBaseComponent* other) {
    if (!other) return;
    Unlink(other);
    other->Unlink(this);
}

void TIdBaseComponent::Notification(TIdBaseComponent*, TOperation) {}

void TIdBaseComponent::Unlink(TIdBaseComponent* other) {
    free_notifies_.erase(std::remove(free_notifies_.begin(), free_notifies_.end(), other), free_notifies_.end());
}
