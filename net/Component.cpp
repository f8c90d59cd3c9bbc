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
    if (!OnStatus) return;
    std::string text = StatusFormat(status);
    auto at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, argument);
    OnStatus(this, status, text);
}

void TIdComponent::OpenWorkPeriod(TWorkMode mode, std::int64_t maximum) {
    auto& w = work_[static_cast<int>(mode)];
    if (++w.Level == 1) {
        w.Max = maximum;
        w.Current = 0;
        if (OnWorkBegin) OnWorkBegin(this, mode, maximum);
    }
}

void TIdComponent::ReportWork(TWorkMode mode, std::int64_t count) {
    auto& w = work_[static_cast<int>(mode)];
    if (w.Level < 1) return;
    w.Current += count;
    if (OnWork) OnWork(this, mode, w.Current);
}

void TIdComponent::CloseWorkPeriod(TWorkMode mode) {
    auto& w = work_[static_cast<int>(mode)];
    if (w.Level == 1 && OnWorkEnd) OnWorkEnd(this, mode);
    // An unmatched close must not leave later periods unable to begin.
    if (w.Level > 0) --w.Level;
}

std::string TIdComponent::LocalHostName() const { return SharedStack()->LocalHostName(); }
