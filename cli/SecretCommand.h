#pragma once
#include <string>

#include "platform/Error.h"

namespace smtpclt::cli {

// A password or token command that failed or gave nothing: the login cannot
// go ahead, so nothing is sent.
class SecretCommandError : public Error {
public:
    using Error::Error;
};

// Runs command through /bin/sh -c (so "pass show mail/work" or "gpg -d f.gpg
// | head -1" work) and returns the first line of its output. Its standard
// input is /dev/null, so it cannot eat a message piped to the program; its
// errors and prompts go to the program's standard error. label names the
// setting in messages. Raises SecretCommandError when it cannot run, ends
// with a status other than 0, or gives an empty first line.
std::string RunSecretCommand(const std::string& command, const std::string& label);

}  // namespace smtpclt::cli
