#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/InlineImages.h"
#include "app/RetryPolicy.h"
#include "app/Sender.h"
#include "smtp/Dsn.h"

namespace smtpclt::cli {

// A password or token command from the accounts file, and where it stands
// there (for messages).
struct SecretSetting {
    std::string command;
    std::string label;
};

// The options of smtpclt-send, parsed and checked, with the settings of the
// chosen account filled in where the command line leaves them out.
struct CommandLine {
    app::SendRequest fields;               // server, envelope, message and time-outs
    std::optional<std::string> body_file;  // "-" is stdin
    bool body_given = false;               // --body
    // The HTML part's file (--html-file, "-" is stdin; --html-body's text
    // goes into fields), and the images it shows, read when it is.
    std::optional<std::string> html_file;
    std::vector<app::InlineRequest> inline_images;  // --inline, in their order
    bool embed_images = false;                      // --embed-images
    std::optional<std::string> password_file;
    std::optional<std::string> oauth_token_file;     // --oauth-token-file
    std::optional<std::string> password_command;     // --password-command
    std::optional<std::string> oauth_token_command;  // --oauth-token-command
    // --key-password-command: the passphrase of --key.
    std::optional<std::string> key_password_command;
    // From the account; the command line's password or token sources win.
    std::optional<SecretSetting> account_password_command;
    std::optional<SecretSetting> account_oauth_token_command;
    // OAuth token refresh: --oauth-token-endpoint, --oauth-client-id,
    // --oauth-client-secret-command, --oauth-refresh-token-command (or the
    // account's keys of the same names with "_").
    std::optional<std::string> oauth_token_endpoint;
    std::optional<std::string> oauth_client_id;
    std::optional<std::string> oauth_client_secret_command;
    std::optional<std::string> oauth_refresh_token_command;
    // How long a password or token command may take (--secret-timeout).
    std::chrono::seconds secret_timeout{60};
    std::optional<std::string> config_file;  // --config
    std::optional<std::string> account;      // --account
    std::optional<std::string> raw;          // --raw: a prepared message from this file, "-" stdin
    bool envelope_from_headers = false;      // --envelope-from-headers
    bool raw_as_is = false;                  // --raw-as-is (or raw_complete = off): add no field
    std::optional<std::string> domain;       // the account's domain: qualifies a bare local recipient
    bool port_given = false;                 // -p; otherwise the port follows --tls
    bool insecure = false;                   // --insecure: warn, and check no certificate
    bool batch = false;                      // --batch: the operands are message files, directories or mboxes
    std::vector<std::string> batch_paths;    // the operands when --batch (not recipients then)
    std::optional<int> batch_size;           // --batch-size N: a new session after N messages
    std::chrono::milliseconds relogin_delay{0};  // --relogin-delay: the wait before such a session
    app::RetryOptions retry;                     // --retry, --retry-delay, --retry-max-time
    bool rcpt_allowfails = false;                // --rcpt-allowfails: send to those the server takes
    std::optional<std::string> report;           // --report FILE, "-" stdout
    bool receipt = false;                        // --receipt
    std::optional<std::string> log_file;         // --log FILE
    bool syslog = false;                         // --syslog
    smtp::DsnOptions dsn;                        // --dsn-notify, --dsn-return, --dsn-envid
    bool dry_run = false;
    bool check = false;  // --check: report what the server offers; no message, so no -f or -t
    bool trace = false;
    bool help = false;
    bool version = false;
};

// Parses the arguments after the program name, with the account of --account
// (or the accounts file's default) under them. Raises UsageError with the
// reason for anything that cannot be run, AccountsError (FileOpenError) for
// an accounts file that cannot be used.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The checks smtpclt-send makes of every address the message and its
// envelope will hold, as finally written: each needs a domain, except
// "postmaster" (RFC 5321 section 4.1.1.3). Raises UsageError.
void CheckMailAddresses(const app::SendRequest& fields);

// The accounts file keys that give an option ("host" gives --server), in
// the order of --help; AccountsFile::Keys() adds the keys of its own.
std::vector<std::string> AccountOptionKeys();

// The text of --help.
std::string UsageText();
// The text of --version.
std::string VersionText();

}  // namespace smtpclt::cli
