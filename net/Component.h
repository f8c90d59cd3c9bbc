#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "net/BaseComponent.h"

enum class TIdStatus {
    hsResolving,
    hsConnecting,
    hsConnected,
    hsDisconnecting,
    hsDisconnected,
    hsStatusText,
    ftpTransfer,
    ftpReady,
    ftpAborted
};

enum class TWorkMode { wmRead, wmWrite };

class TIdComponent;

using TIdStatusEvent = std::function<void(TIdComponent* ASender, TIdStatus AStatus, const std::string& AStatusText)>;
// Counts are 64-bit: a large attachment must not overflow the running total.
using TWorkEvent = std::function<void(TIdComponent* Sender, TWorkMode AWorkMode, std::int64_t AWorkCount)>;
using TWorkBeginEvent = std::function<void(TIdComponent* Sender, TWorkMode AWorkMode, std::int64_t AWorkCountMax)>;
using TWorkEndEvent = std::function<void(TIdComponent* Sender, TWorkMode AWorkMode)>;
using TNotifyEvent = std::function<void(TIdComponent* Sender)>;

// The format text of each status ("%s" takes the argument).
const char* StatusFormat(TIdStatus status);

// Base of every network component: keeps the shared socket stack alive while
// it lives, reports status texts and nestable work periods.
class TIdComponent : public TIdBaseComponent {
public:
    TIdComponent();
    ~TIdComponent() override;

    TIdStatusEvent OnStatus;
    TWorkEvent OnWork;
    TWorkBeginEvent OnWorkBegin;
    TWorkEndEvent OnWorkEnd;

    // Formats the status's text with the argument and calls OnStatus when it is set.
    void NotifyStatus(TIdStatus status, const std::string& argument = "");

    virtual void OpenWorkPeriod(TWorkMode mode, std::int64_t maximum);
    virtual void ReportWork(TWorkMode mode, std::int64_t count);
    virtual void CloseWorkPeriod(TWorkMode mode);

    // The local machine's host name, from the shared stack.
    std::string LocalHostName() const;

    struct TWorkInfo {
        std::int64_t Current = 0;
        std::int64_t Max = 0;
        std::int32_t Level = 0;
    };
    const TWorkInfo& WorkInfo(TWorkMode mode) const { return work_[static_cast<int>(mode)]; }

private:
    std::array<TWorkInfo, 2> work_{};
};
