#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "net/BaseComponent.h"

namespace smtpclt::net {

enum class Status { kResolving, kConnecting, kConnected, kDisconnecting, kDisconnected, kStatusText };

enum class WorkMode { kRead, kWrite };

class Component;

using StatusEvent = std::function<void(Component* sender, Status status, const std::string& text)>;
// Counts are 64-bit: a large attachment must not overflow the running total.
using WorkEvent = std::function<void(Component* sender, WorkMode mode, std::int64_t count)>;
using WorkBeginEvent = std::function<void(Component* sender, WorkMode mode, std::int64_t count_max)>;
using WorkEndEvent = std::function<void(Component* sender, WorkMode mode)>;
using NotifyEvent = std::function<void(Component* sender)>;

// The format text of each status ("%s" takes the argument).
const char* StatusFormat(Status status);

// Base of every network component: keeps the shared socket stack alive while
// it lives, reports status texts and nestable work periods.
class Component : public BaseComponent {
public:
    Component();
    ~Component() override;

    StatusEvent on_status;
    WorkEvent on_work;
    WorkBeginEvent on_work_begin;
    WorkEndEvent on_work_end;

    // Formats the status's text with the argument and calls OnStatus when it is set.
    void NotifyStatus(Status status, const std::string& argument = "");

    virtual void OpenWorkPeriod(WorkMode mode, std::int64_t maximum);
    virtual void ReportWork(WorkMode mode, std::int64_t count);
    virtual void CloseWorkPeriod(WorkMode mode);

    // The local machine's host name, from the shared stack.
    std::string LocalHostName() const;

    struct WorkState {
        std::int64_t current = 0;
        std::int64_t max = 0;
        std::int32_t level = 0;
    };
    const WorkState& WorkInfo(WorkMode mode) const { return work_[static_cast<int>(mode)]; }

private:
    std::array<WorkState, 2> work_{};
};

}  // namespace smtpclt::net
