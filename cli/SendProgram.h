#pragma once
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "cli/CommandLine.h"

namespace smtpclt::cli {

// smtpclt-send: parses the arguments, sends (or with --dry-run prints) the
// message and gives the exit status. Failures end as one line on stderr.
int RunSendProgram(const std::vector<std::string>& args);

// Where a program built on the send of smtpclt-send differs from it.
struct SendFlow {
    std::string program_name = "smtpclt-send";  // the start of each error line
    // A recipient without a domain gets this one (sendmail's callers write "root").
    std::optional<std::string> local_domain;
    // Bcc and Resent-Bcc leave a prepared message even when the envelope is not
    // taken from the header, as a sendmail does.
    bool always_remove_bcc = false;
};

// Sends (or checks, or prints) what a parsed command line asks for and gives
// the exit status; failures end as one line on stderr.
int RunCommandLine(CommandLine& cl, const SendFlow& flow);

// "PROGRAM: message" on stderr, then the hint's line when there is one; the
// exit status of the error.
int FailProgram(const std::string& program_name, const std::exception& e, const std::string& hint = "");

}  // namespace smtpclt::cli
