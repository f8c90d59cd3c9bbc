#pragma once
#include <chrono>
#include <string>

#include "platform/Error.h"

namespace smtpclt::app {

// A password or token command that failed, gave nothing or took too long:
// the login cannot go ahead, so nothing is sent.
class SecretCommandError : public Error {
public:
    using Error::Error;
};

// The longest first line a secret command may print; more without a line
// break is no password but a mistake such as "cat /dev/zero".
inline constexpr std::size_t kSecretLineLimit = 4096;

// Runs command through /bin/sh -c (so "pass show mail/work" or "gpg -d f.gpg
// | head -1" work) in a process group of its own and returns the first line
// of its output. Its standard input is /dev/null, so it cannot eat a message
// piped to the program; its errors and prompts go to the program's standard
// error. label names the setting in messages. Raises SecretCommandError when
// it cannot run, ends with a status other than 0, gives an empty first line
// or one longer than kSecretLineLimit, or has not ended within timeout (its
// process group is then killed). A wake_handle that becomes readable (the
// window's AbortSignal) stops it the same way at once.
std::string RunSecretCommand(const std::string& command, const std::string& label,
                             std::chrono::seconds timeout, int wake_handle = -1);

}  // namespace smtpclt::app
