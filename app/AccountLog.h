#pragma once
#include <optional>
#include <string>

#include "app/DeliveryLog.h"

namespace smtpclt::app {

// The keys of an account that say where its log goes; smtpclt-send reads
// them as its --log and --syslog.
inline constexpr const char* kLogFileKey = "logfile";
inline constexpr const char* kSyslogKey = "syslog";  // on | off

// The log the default account of the accounts file at path sets, for the
// window; none when the file does not exist, names no default account, or
// its account sets no log. Every other key is left to the command line.
// Raises AccountsError when the file cannot be used (its safety checks, a
// line it cannot read, a syslog value other than on or off).
std::optional<DeliveryLogOptions> DefaultAccountLog(const std::string& path);

}  // namespace smtpclt::app
