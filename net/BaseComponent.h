#pragma once
#include <vector>

namespace smtpclt::net {

enum class Operation { kInsert, kRemove };

// Root of every network and message class. A component that keeps a pointer
// to another one it does not own asks to be told when that one is destroyed
// (FreeNotification), and clears the pointer in Notification.
class BaseComponent {
public:
    BaseComponent() = default;
    BaseComponent(const BaseComponent&) = delete;
    BaseComponent& operator=(const BaseComponent&) = delete;
    virtual ~BaseComponent();

    // other's destruction will call this->Notification(other, kRemove).
    void FreeNotification(BaseComponent* other);
    void RemoveFreeNotification(BaseComponent* other);

protected:
    virtual void Notification(BaseComponent* component, Operation operation);

private:
    void Unlink(BaseComponent* other);
    std::vector<BaseComponent*> free_notifies_;
};

}  // namespace smtpclt::net
