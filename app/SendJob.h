#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/SendProgress.h"
#include "app/Sender.h"

namespace smtpclt::app {

// How one send of the window ended.
struct SendJobResult {
    // The send's own result: its status line and, after a failure, the
    // remedy the status tooltip words (WindowHint). Absent when the send
    // stopped before its guarded part.
    std::optional<SendResult> outcome;
    // A failure outside the guarded part (a malformed address, the close), for
    // the error box; empty when there was none.
    std::string error;
};

// Gives the date and time text of the status line.
using StatusTimeSource = std::function<std::string()>;

// One press of "Send" after the history is saved: creates the message and the
// client, runs the guarded part and frees both.
class SendJob {
public:
    virtual ~SendJob() = default;
    // Runs on a worker thread and reports the writing of the message to progress.
    virtual SendJobResult Run(const SendRequest& fields, const StatusTimeSource& status_time,
                              SendProgress& progress) = 0;
    // Called from another thread while Run runs (or before): ends what Run is
    // waiting on, so it returns soon.
    virtual void Abort() = 0;
};

using SendJobFactory = std::function<std::unique_ptr<SendJob>()>;

}  // namespace smtpclt::app
