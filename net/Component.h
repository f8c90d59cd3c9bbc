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

using TIdStatusEvent = std::function<void(TIdComponent* a_sender, TIdStatus a_status, const std::string& a_status_text)>;
// Counts are 64-bit: a large attachment must not overflow the running total.
using TWorkEvent = std::function<void(TIdComponent* sender, TWorkMode a_work_mode, std::int64_t a_work_count)>;
using TWorkBeginEvent = std::function<void(TIdComponent* sender, TWorkMode a_work_mode, std::int64_t a_work_count_max)>;
using TWorkEndEvent = std::function<void(TIdComponent* sender, TWorkMode a_work_mode)>;
using TNotifyEvent = std::function<void(TIdComponent* sender)>;

// The format text of each status ("%s" takes the argument).
const char* StatusFormat(TIdStatus status);

// Base of every network component: keeps the shared socket stack alive while
// it lives, reports status texts and nestable work periods.
class TIdComponent : public TIdBaseComponent {
public:
    TIdComponent();
    ~TIdComponent() override;

    TIdStatusEvent on_status;
    TWorkEvent on_work;
    TWorkBeginEvent on_work_begin;
    TWorkEndEvent on_work_end;

    // Formats the status's text with the argument and calls OnStatus when it is set.
    void NotifyStatus(TIdStatus status, const std::string& argument = "");

    virtual void OpenWorkPeriod(TWorkMode mode, std::int64_t maximum);
    virtual void ReportWork(TWorkMode mode, std::int64_t count);
    virtual void CloseWorkPeriod(TWorkMode mode);

    // The local machine's host name, from the shared stack.
    std::string LocalHostName() const;

    struct TWorkInfo {
        std::int64_t current = 0;
        std::int64_t max = 0;
        std::int32_t level = 0;
    };
    const TWorkInfo& WorkInfo(TWorkMode mode) const { return work_[static_cast<int>(mode)]; }

private:
    std::array<TWorkInfo, 2> work_{};
};
