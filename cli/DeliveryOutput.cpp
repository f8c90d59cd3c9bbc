/*
 * Routes each delivery record to its outputs: warnings on stderr, receipt lines on stdout, an
 * optional report file, an optional delivery log, and a progress line that is redrawn in place
 * during a batch. It also keeps the message count, the byte total and the worst exit status seen.
 * Construct it, call Add for each record, then call Finish.
 */
#include "cli/DeliveryOutput.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "app/ExitStatus.h"
#include "platform/Error.h"
#include "platform/TextUtils.h"

namespace smtpclt::cli {

using app::DeliveryStatus;

namespace {

// Partial delivery counts as sent, and failure falls through to kProtocol. Add keeps the largest
// of these values, so the numeric order of the constants decides which status wins.
int BatchStatusOf(DeliveryStatus status) {
    switch (status) {
        case DeliveryStatus::kSent:
        case DeliveryStatus::kPartial:
            return app::exit_status::kSent;
        case DeliveryStatus::kDeferred:
        case DeliveryStatus::kUnknown:
            return app::exit_status::kTempFail;
        case DeliveryStatus::kFailed:
            break;
    }
    return app::exit_status::kProtocol;
}

}  // namespace

DeliveryOutput::DeliveryOutput(const CommandLine& cl, std::string program_name, bool batch)
    : program_name_(std::move(program_name)), batch_(batch), receipt_(cl.receipt) {
    if (cl.report) {
        if (*cl.report == "-") {
            report_ = stdout;
        } else {
            // The "e" flag, a glibc extension, opens the file close-on-exec, so child processes do
            // not inherit it.
            report_ = std::fopen(cl.report->c_str(), "we");
            if (!report_)
                throw Error("Cannot write the report \"" + *cl.report + "\". " + std::strerror(errno));
            report_owned_ = true;
        }
    }
    if (cl.log_file || cl.syslog)
        log_ = std::make_unique<app::DeliveryLog>(app::DeliveryLogOptions{cl.log_file, cl.syslog},
                                                  [this](const std::string& text) { Warn(text); });
    // The progress line is redrawn with a carriage return, so it is shown only in a batch and only
    // when stderr is a terminal.
    progress_ = batch && isatty(STDERR_FILENO);
}

DeliveryOutput::~DeliveryOutput() {
    // A report on stdout is not owned, so it is not closed here.
    if (report_owned_) std::fclose(report_);
}

void DeliveryOutput::Warn(const std::string& text) const {
    std::fprintf(stderr, "%s: %s\n", program_name_.c_str(), platform::PrintableText(text).c_str());
}

void DeliveryOutput::Add(const app::DeliveryRecord& record) {
    // Carriage return plus erase-line wipes the progress text, so the warnings that follow start
    // on a clean line.
    if (progress_shown_) std::fputs("\r\033[K", stderr);
    progress_shown_ = false;
    ++messages_;
    // A record without a size adds 0 to the total.
    bytes_ += record.size.value_or(0);
    worst_ = std::max(worst_, BatchStatusOf(record.status));
    if (record.status == DeliveryStatus::kPartial) {
        for (const app::RefusedRecipient& refused : record.refused)
            Warn("not delivered to " + refused.address + ": " + refused.reply);
    }
    // A single send's failure is the program's one error line; in a batch
    // each message's is its own.
    if (batch_ && !record.error.empty())
        Warn((record.source.empty() ? std::string() : record.source + ": ") + record.error);
    if (receipt_) {
        if (const std::string line = app::ReceiptLine(record); !line.empty()) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
    }
    if (report_) {
        std::fprintf(report_, "%s\n", app::ReportLine(record).c_str());
        std::fflush(report_);
    }
    if (log_) log_->Write(record);
    ShowProgress();
}

void DeliveryOutput::ShowProgress() {
    if (!progress_) return;
    std::fprintf(stderr, "%s: %d message%s, %s", program_name_.c_str(), messages_, messages_ == 1 ? "" : "s",
                 platform::SizeText(bytes_).c_str());
    std::fflush(stderr);
    progress_shown_ = true;
}

void DeliveryOutput::Finish() {
    // Ends the last progress line with a newline, so later output starts on a fresh line.
    if (progress_shown_) std::fputs("\n", stderr);
    progress_shown_ = false;
    if (report_) std::fflush(report_);
}

}  // namespace smtpclt::cli
