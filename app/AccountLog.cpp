/*
 * Reads the log settings of the accounts file's default account for the window. No key list is
 * passed, so the file's other keys are accepted without checks.
 */
#include "app/AccountLog.h"

#include "app/AccountsFile.h"

namespace smtpclt::app {

std::optional<DeliveryLogOptions> DefaultAccountLog(const std::string& path) {
    const std::optional<AccountsFile> present = AccountsFile::LoadIfPresent(path, std::nullopt);
    if (!present) return std::nullopt;
    const AccountsFile& file = *present;
    if (file.default_account().empty()) return std::nullopt;
    DeliveryLogOptions options;
    for (const AccountSetting& setting : file.Account(file.default_account())) {
        if (setting.key == kLogFileKey) options.file = setting.value;
        if (setting.key != kSyslogKey) continue;
        // Only the exact lowercase words are taken.
        if (setting.value != "on" && setting.value != "off")
            throw AccountsError(file.path() + ":" + std::to_string(setting.line) + ": " + setting.key +
                                ": '" + setting.value + "' is not one of on, off");
        options.syslog = setting.value == "on";
    }
    // syslog = off with no logfile gives none, as does an account that has neither key.
    if (!options.file && !options.syslog) return std::nullopt;
    return options;
}

}  // namespace smtpclt::app
