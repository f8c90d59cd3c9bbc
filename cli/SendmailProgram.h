#pragma once
#include <string>
#include <vector>

namespace smtpclt::cli {

// smtpclt-sendmail (also when called as "sendmail"): sends the message on
// stdin as a prepared message of smtpclt-send --raw would go, with sendmail's
// command line and the server of an account of the accounts file. Gives the
// exit status (sysexits); failures end as one line on stderr.
int RunSendmailProgram(const std::vector<std::string>& args);

}  // namespace smtpclt::cli
