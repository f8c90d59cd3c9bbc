#pragma once
#include <exception>
#include <string>

#include "smtp/SmtpClient.h"

namespace smtpclt::smtp {

// Who reads the hint: the command line names options, the window its controls.
enum class HintAudience { kCommandLine, kWindow };

// One plain sentence that says what usually helps with a failure: shown after
// the error line (smtpclt-send) and in the status tooltip (the window), never
// instead of the error. Classified from the failure (its type; for a
// refusal the command refused, the reply code and the enhanced status code,
// never the reply's words) and the port and security the session used.
//
// The line to show, "hint: <sentence>"; empty when no row of the table in
// FailureHint.cpp matches.
std::string FailureHint(const std::exception& failure, int port, Security security, HintAudience audience);
std::string FailureHint(const std::exception_ptr& failure, int port, Security security,
                        HintAudience audience);

}  // namespace smtpclt::smtp
