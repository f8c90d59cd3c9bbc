#pragma once
#include <optional>
#include <string>
#include <vector>

#include "smtp/Dsn.h"

namespace smtpclt::cli {

// The command line of smtpclt-sendmail: sendmail's, as the programs that
// call a sendmail give it (mailx, mutt, git send-email, cron), plus the
// account options of smtpclt-send.
struct SendmailCommandLine {
    std::optional<std::string> from;       // -f or -r: the envelope sender
    std::optional<std::string> full_name;  // -F: the display name of a From that is added
    bool recipients_from_headers = false;  // -t
    bool verbose = false;                  // -v: the SMTP dialogue on stderr
    smtp::DsnOptions dsn;                  // -N and -R: passed on when the server offers DSN
    std::vector<std::string> recipients;   // the operands
    std::optional<std::string> account;    // --account
    std::optional<std::string> config;     // --config
    bool dry_run = false;                  // --dry-run
    bool help = false;
    bool version = false;
};

// Raises UsageError for an option sendmail's callers do not use or a value
// it cannot take.
SendmailCommandLine ParseSendmailCommandLine(const std::vector<std::string>& args);

// The text of --help.
std::string SendmailUsageText();

}  // namespace smtpclt::cli
