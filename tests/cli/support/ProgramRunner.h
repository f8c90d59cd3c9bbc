#pragma once
#include <string>
#include <vector>

namespace smtpclt::cli {

// Runs smtpclt-send (the built program) as a child process with the given
// arguments, standard input (a pipe, so never a terminal) and extra
// environment entries ("NAME=value"; SMTPCLT_PASSWORD and SMTPCLT_OAUTH_TOKEN
// are removed from the inherited environment first, and XDG_CONFIG_HOME points
// to no folder unless env sets it). The child is killed after timeout_ms.
struct ProgramResult {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
    bool timed_out = false;
};

ProgramResult RunSend(const std::vector<std::string>& args, const std::string& input = "",
                      const std::vector<std::string>& env = {}, int timeout_ms = 60000);

// The same for smtpclt-sendmail.
ProgramResult RunSendmail(const std::vector<std::string>& args, const std::string& input = "",
                          const std::vector<std::string>& env = {}, int timeout_ms = 60000);

// The same for any program, by its path (argv[0] is the path as given, so a
// link named "sendmail" runs as "sendmail").
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input = "", const std::vector<std::string>& env = {},
                         int timeout_ms = 60000);

}  // namespace smtpclt::cli
