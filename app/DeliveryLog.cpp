/*
 * Writes one line per delivery record to syslog and/or a file or standard output. Write builds the
 * line once, hands it to syslog with a priority by outcome, then prefixes the clock's time and
 * appends it through WriteFile; a failure becomes at most one warning through Warn, and Write
 * itself never raises.
 */
#include "app/DeliveryLog.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/TextUtils.h"

namespace smtpclt::app {

namespace {

constexpr const char* kSyslogIdent = "smtpclt";

// All of bytes onto fd, in one write unless the system takes less; 0, or
// the errno of the failure.
int WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // A signal interrupted the call before anything was written: try again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // A write that takes nothing would loop forever, so it counts as an I/O error.
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

bool IsStandardOutput(const std::string& file) { return file == "-"; }

}  // namespace

std::string LogTime(platform::DateTime moment) {
    const std::tm tm = platform::ToTm(moment);
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::put_time(&tm, "%b %d %H:%M:%S");
    return out.str();
}

DeliveryLog::DeliveryLog(DeliveryLogOptions options, std::function<void(const std::string&)> warn,
                         const platform::Clock* clock)
    : options_(std::move(options)), warn_(std::move(warn)), clock_(clock ? clock : &platform::SystemClock()) {
    // The ident must outlive every syslog call: a literal does.
    if (options_.syslog) ::openlog(kSyslogIdent, LOG_PID, LOG_MAIL);
}

void DeliveryLog::Write(const DeliveryRecord& record) noexcept {
    try {
        const std::string line = LogLine(record);
        if (options_.syslog) {
            const int priority = record.status == DeliveryStatus::kSent ? LOG_INFO : LOG_ERR;
            ::syslog(LOG_MAIL | priority, "%s", line.c_str());
        }
        if (!options_.file) return;
        const int error = WriteFile(LogTime(clock_->Now()) + " " + line + "\n");
        // The errno becomes its system text, such as "Permission denied".
        if (error != 0) Warn(std::system_category().message(error));
    } catch (const std::exception& e) {
        Warn(e.what());
    } catch (...) {
        Warn("unknown error");
    }
}

int DeliveryLog::WriteFile(const std::string& line) const {
    if (IsStandardOutput(*options_.file)) return WriteAll(STDOUT_FILENO, line);
    // The file is opened for each line, so a log moved or deleted between lines is created anew at
    // the path; O_APPEND puts each write at the end.
    const int fd = ::open(options_.file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int error = WriteAll(fd, line);
    if (::close(fd) != 0 && error == 0) error = errno;  // a network file system may tell only now
    return error;
}

void DeliveryLog::Warn(const std::string& reason) noexcept {
    if (warned_ || !warn_) return;
    // Set before anything can fail, so even a warning that throws is never tried again.
    warned_ = true;
    try {
        const std::string& file = options_.file.value_or("syslog");
        const std::string name = IsStandardOutput(file) ? "standard output" : platform::PrintableText(file);
        warn_("cannot write the log " + name + ": " + reason + "; the mail is sent regardless");
    } catch (...) {
        // A warning that cannot be given is dropped: the log never stops a send.
    }
}

}  // namespace smtpclt::app
