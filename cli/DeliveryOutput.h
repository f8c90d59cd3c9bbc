#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "app/DeliveryLog.h"
#include "app/DeliveryRecord.h"
#include "cli/CommandLine.h"

namespace smtpclt::cli {

// What a run says of each message it sent or tried: the --report line, the
// --receipt line, the log line, the recipients left out (--rcpt-allowfails),
// and in a batch the failure of each message and the progress on a terminal.
// Silent on success without options.
class DeliveryOutput {
public:
    // Opens the report (created or emptied); raises when it cannot be.
    DeliveryOutput(const CommandLine& cl, std::string program_name, bool batch);
    ~DeliveryOutput();
    DeliveryOutput(const DeliveryOutput&) = delete;
    DeliveryOutput& operator=(const DeliveryOutput&) = delete;

    void Add(const app::DeliveryRecord& record);
    // Ends the progress line.
    void Finish();

    // The worst outcome so far as a batch's exit status: 0 sent (or partly),
    // 75 deferred or unknown, 76 failed.
    int BatchStatus() const { return worst_; }

private:
    void Warn(const std::string& text) const;
    void ShowProgress();

    std::string program_name_;
    bool batch_;
    bool receipt_;
    std::FILE* report_ = nullptr;
    bool report_owned_ = false;
    std::unique_ptr<app::DeliveryLog> log_;
    bool progress_ = false;
    bool progress_shown_ = false;
    int messages_ = 0;
    std::int64_t bytes_ = 0;
    int worst_ = 0;
};

}  // namespace smtpclt::cli
