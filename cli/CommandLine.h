#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/Sender.h"

namespace smtpclt::cli {

// The options of smtpclt-send, parsed and checked.
struct CommandLine {
    app::SendRequest fields;               // server, envelope, message and time-outs
    std::optional<std::string> body_file;  // "-" is stdin
    bool body_given = false;               // --body
    std::optional<std::string> password_file;
    std::optional<std::string> oauth_token_file;  // --oauth-token-file
    bool port_given = false;                      // -p; otherwise the port follows --tls
    bool insecure = false;                        // --insecure: warn, and check no certificate
    bool dry_run = false;
    bool check = false;  // --check: report what the server offers; no message, so no -f or -t
    bool trace = false;
    bool help = false;
    bool version = false;
};

// Parses the arguments after the program name. Raises UsageError with the
// reason for anything that cannot be run.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The text of --help.
std::string UsageText();
// The text of --version.
std::string VersionText();

}  // namespace smtpclt::cli
