#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/SendProgress.h"

// The compose window's fields as the send reads them: UTF-8 texts, body line
// breaks as CR LF.
struct TSendFields {
    std::string Host;
    std::string Port;
    std::string Username;
    std::string Password;
    std::string HeloName;
    std::string From;
    std::string FromName;
    std::string ReplyTo;
    std::string To;
    std::string Subject;
    std::string File;
    std::string Body;
    bool Html = false;  // rbhtml checked
};

// How one send ended.
struct TSendOutcome {
    // The text the status bar shows behind the date, the time and " : ":
    // "Message Sent!" or the failure's message. Absent when the send stopped
    // before its guarded part.
    std::optional<std::string> Status;
    // A failure outside the guarded part (a malformed address, the close), for
    // the error box; empty when there was none.
    std::string Error;
};

// One press of "Send" after the history is saved: creates the message and the
// client, runs the guarded part and frees both.
class TSendJob {
public:
    virtual ~TSendJob() = default;
    // Runs on a worker thread and reports the writing of the message to progress.
    virtual TSendOutcome Run(const TSendFields& fields, TSendProgress& progress) = 0;
    // Called from another thread while Run runs: ends what Run is waiting on
    // (the connection), so it returns soon.
    virtual void Abort() = 0;
};

using TSendJobFactory = std::function<std::unique_ptr<TSendJob>()>;
