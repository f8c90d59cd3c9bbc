#pragma once
#include <vector>

enum class TOperation { opInsert, opRemove };

// Root of every network and message class. A component that keeps a pointer
// to another one it does not own asks to be told when that one is destroyed
// (FreeNotification), and clears the pointer in Notification.
class TIdBaseComponent {
public:
    TIdBaseComponent() = default;
    TIdBaseComponent(const TIdBaseComponent&) = delete;
    TIdBaseComponent& operator=(const TIdBaseComponent&) = delete;
    virtual ~TIdBaseComponent();

    // other's destruction will call this->Notification(other, opRemove).
    void FreeNotification(TIdBaseComponent* other);
    void RemoveFreeNotification(TIdBaseComponent* other);

protected:
    virtual void Notification(TIdBaseComponent* component, TOperation operation);

private:
    void Unlink(TIdBaseComponent* other);
    std::vector<TIdBaseComponent*> free_notifies_;
};
