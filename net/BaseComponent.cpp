#include "net/BaseComponent.h"

#include <algorithm>

TIdBaseComponent::~TIdBaseComponent() {
    // Links go both ways, so neither side is left with a dangling entry.
    auto others = std::move(freeNotifies_);
    freeNotifies_.clear();
    for (auto* other : others) {
        other->Unlink(this);
        other->Notification(this, TOperation::opRemove);
    }
}

void TIdBaseComponent::FreeNotification(TIdBaseComponent* other) {
    if (!other || other == this) return;
    if (std::find(freeNotifies_.begin(), freeNotifies_.end(), other) == freeNotifies_.end()) {
        freeNotifies_.push_back(other);
        other->freeNotifies_.push_back(this);
    }
}

void TIdBaseComponent::RemoveFreeNotification(TIdBaseComponent* other) {
    if (!other) return;
    Unlink(other);
    other->Unlink(this);
}

void TIdBaseComponent::Notification(TIdBaseComponent*, TOperation) {}

void TIdBaseComponent::Unlink(TIdBaseComponent* other) {
    freeNotifies_.erase(std::remove(freeNotifies_.begin(), freeNotifies_.end(), other), freeNotifies_.end());
}
