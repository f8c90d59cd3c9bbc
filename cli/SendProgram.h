#pragma once
#include <string>
#include <vector>

// smtpclt-send: parses the arguments, sends (or with --dry-run prints) the
// message and gives the exit status. Failures end as one line on stderr.
int RunSendProgram(const std::vector<std::string>& args);
