/*
 * Gives each network component status texts and nested work periods per read/write mode, while
 * each instance holds the shared socket stack for its whole life. OpenWorkPeriod, ReportWork and
 * CloseWorkPeriod are meant to be paired, and only the outermost open and close reach the begin
 * and end events.
 */
#include "net/Component.h"

#include "net/SharedSocketApi.h"

namespace smtpclt::net {

const char* StatusFormat(Status status) {
    switch (status) {
        case Status::kResolving:
            return "Resolving hostname %s.";
        case Status::kConnecting:
            return "Connecting to %s.";
        case Status::kConnected:
            return "Connected.";
        case Status::kDisconnecting:
            return "Disconnecting.";
        case Status::kDisconnected:
            return "Disconnected.";
        case Status::kStatusText:
            return "%s";
    }
    // Reached only by a value outside the enumerators, which is then shown as its bare argument.
    return "%s";
}

Component::Component() { AcquireSharedStack(); }

Component::~Component() { ReleaseSharedStack(); }

void Component::NotifyStatus(Status status, const std::string& argument) {
    if (!on_status) return;
    std::string text = StatusFormat(status);
    // Only the first "%s" is replaced; kResolving with "host1" gives "Resolving hostname host1."
    auto at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, argument);
    on_status(this, status, text);
}

void Component::OpenWorkPeriod(WorkMode mode, std::int64_t maximum) {
    auto& w = work_[static_cast<int>(mode)];
    // A nested open keeps the outer period's maximum and running count: open(100) then open(50)
    // leaves max at 100.
    if (++w.level == 1) {
        w.max = maximum;
        w.current = 0;
        if (on_work_begin) on_work_begin(this, mode, maximum);
    }
}

void Component::ReportWork(WorkMode mode, std::int64_t count) {
    auto& w = work_[static_cast<int>(mode)];
    // Work reported outside any open period is dropped.
    if (w.level < 1) return;
    w.current += count;
    if (on_work) on_work(this, mode, w.current);
}

void Component::CloseWorkPeriod(WorkMode mode) {
    auto& w = work_[static_cast<int>(mode)];
    if (w.level == 1 && on_work_end) on_work_end(this, mode);
    // An unmatched close must not leave later periods unable to begin.
    if (w.level > 0) --w.level;
}

std::string Component::LocalHostName() const { return SharedStack()->LocalHostName(); }

}  // namespace smtpclt::net
