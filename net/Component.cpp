#include "net/Component.h"

#include "net/SharedStack.h"

const char* StatusFormat(TIdStatus status) {
    switch (status) {
        case TIdStatus::hsResolving: return "Resolving hostname %s.";
        case TIdStatus::hsConnecting: return "Connecting to %s.";
        case TIdStatus::hsConnected: return "Connected.";
        case TIdStatus::hsDisconnecting: return "Disconnecting.";
        case TIdStatus::hsDisconnected: return "Disconnected.";
        case TIdStatus::hsStatusText:
        case TIdStatus::ftpTransfer:
        case TIdStatus::ftpReady:
        case TIdStatus::ftpAborted: return "%s";
    }
    return "%s";
}

TIdComponent::TIdComponent() { AcquireSharedStack(); }

TIdComponent::~TIdComponent() { ReleaseSharedStack(); }

void TIdComponent::NotifyStatus(TIdStatus status, const std::string& argument) {
    if (!on_status) return;
    std::string text = StatusFormat(status);
    auto at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, argument);
    on_status(this, status, text);
}

void TIdComponent::OpenWorkPeriod(TWorkMode mode, std::int64_t maximum) {
    auto& w = work_[static_cast<int>(mode)];
    if (++w.level == 1) {
        w.max = maximum;
        w.current = 0;
        if (on_work_begin) on_work_begin(this, mode, maximum);
    }
}

void TIdComponent::ReportWork(TWorkMode mode, std::int64_t count) {
    auto& w = work_[static_cast<int>(mode)];
    if (w.level < 1) return;
    w.current += count;
    if (on_work) on_work(this, mode, w.current);
}

void TIdComponent::CloseWorkPeriod(TWorkMode mode) {
    auto& w = work_[static_cast<int>(mode)];
    if (w.level == 1 && on_work_end) on_work_end(this, mode);
    // An unmatched close must not leave later periods unable to begin.
    if (w.level > 0) --w.level;
}

std::string TIdComponent::LocalHostName() const { return SharedStack()->LocalHostName(); }
