#include <string>
#include <vector>

#include "cli/SendmailProgram.h"

using smtpclt::cli::RunSendmailProgram;

// The same program under any name: smtpclt-sendmail, or a link named sendmail.
int main(int argc, char** argv) {
    return RunSendmailProgram(std::vector<std::string>(argv + 1, argv + argc));
}
