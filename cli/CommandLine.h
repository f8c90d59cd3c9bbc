#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/SendCore.h"

// The options of smtpclt-send, parsed and checked.
struct TCommandLine {
    TSendFields Fields;              // server, envelope, message and time-outs
    std::optional<std::string> BodyFile;  // "-" is stdin
    bool BodyGiven = false;          // --body
    std::optional<std::string> PasswordFile;
    bool PortGiven = false;          // -p; otherwise the port follows --tls
    bool Insecure = false;           // --insecure: warn, and check no certificate
    bool DryRun = false;
    bool Trace = false;
    bool Help = false;
    bool Version = false;
};

// Parses the arguments after the program name. Raises EUsageError with the
// reason for anything that cannot be run.
TCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The text of --help.
std::string UsageText();
// The text of --version.
std::string VersionText();
