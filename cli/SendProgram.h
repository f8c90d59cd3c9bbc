#pragma once
#include <string>
#include <vector>

namespace smtpclt::cli {

// smtpclt-send: parses the arguments, sends (or with --dry-run prints) the
// message and gives the exit status. Failures end as one line on stderr.
int RunSendProgram(const std::vector<std::string>& args);

}  // namespace smtpclt::cli
