#pragma once
#include <functional>
#include <optional>
#include <string>

#include "app/DeliveryRecord.h"
#include "platform/Clock.h"

namespace smtpclt::app {

// Where the delivery log goes.
struct DeliveryLogOptions {
    std::optional<std::string> file;  // --log FILE / accounts logfile; "-" is standard output
    bool syslog = false;              // --syslog / syslog = on: syslog(3), facility LOG_MAIL, ident "smtpclt"
};

// One line per message of a run, in msmtp's log format, to a file and/or
// syslog. The log is a by-product of a send: it never stops one.
class DeliveryLog {
public:
    // clock gives the time in front of each file line (the system clock when
    // null); warn gets the one warning of a log that cannot be written.
    DeliveryLog(DeliveryLogOptions options, std::function<void(const std::string&)> warn,
                const platform::Clock* clock = nullptr);

    // Appends the time ("Dec 17 13:04:07", msmtp's "%b %d %H:%M:%S" in local
    // time) and LogLine to the file, opened O_APPEND|O_CREAT with mode 0600,
    // the line in one write so concurrent runs (cron) do not interleave;
    // and/or sends LogLine to syslog (LOG_INFO when sent, LOG_ERR otherwise).
    // Never raises: the first failure to write gives ONE warning ("cannot
    // write the log FILE: REASON; the mail is sent regardless"), later ones
    // are silent.
    void Write(const DeliveryRecord& record) noexcept;

private:
    // 0, or the errno of the failure.
    int WriteFile(const std::string& line) const;
    void Warn(const std::string& reason) noexcept;

    DeliveryLogOptions options_;
    std::function<void(const std::string&)> warn_;
    const platform::Clock* clock_;
    bool warned_ = false;
};

// The time in front of a log file line: "%b %d %H:%M:%S" with English month
// names, whatever the locale, as log readers expect.
std::string LogTime(platform::DateTime moment);

}  // namespace smtpclt::app
