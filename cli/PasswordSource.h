#pragma once
#include <optional>
#include <string>

namespace smtpclt::cli {

// Where the login password comes from; never the command line.
namespace password_source {

inline constexpr const char* kEnvironmentVariable = "SMTPCLT_PASSWORD";

// The password: the first line of passwordFile when given (FileOpenError when
// it cannot be opened), else SMTPCLT_PASSWORD, else a prompt without echo on
// the terminal when stdin is one. Raises UsageError when there is none.
std::string Read(const std::optional<std::string>& password_file, const std::string& user);

}  // namespace password_source

}  // namespace smtpclt::cli
