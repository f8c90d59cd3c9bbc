#pragma once
#include <optional>
#include <string>

namespace smtpclt::cli {

// Where the login password and token come from; never the command line.
namespace password_source {

inline constexpr const char* kEnvironmentVariable = "SMTPCLT_PASSWORD";
inline constexpr const char* kTokenEnvironmentVariable = "SMTPCLT_OAUTH_TOKEN";

// The first line of a password file (FileOpenError when it cannot be
// opened, is no regular file or is larger than 64 KiB).
std::string ReadPasswordFile(const std::string& path);

// The first line of a token file, as ReadPasswordFile; UsageError when that
// line is empty.
std::string ReadTokenFile(const std::string& path);

// SMTPCLT_PASSWORD when set.
std::optional<std::string> EnvironmentPassword();
// SMTPCLT_OAUTH_TOKEN when set and not empty.
std::optional<std::string> EnvironmentToken();

// The password when nothing names one: SMTPCLT_PASSWORD, else a prompt
// without echo on the terminal when stdin is one. Raises UsageError when
// there is none.
std::string Read(const std::string& user);

// The passphrase of an encrypted client key: a prompt without echo when
// stdin is a terminal, else UsageError naming --key-password-command.
std::string ReadKeyPassphrase(const std::string& key_file);

}  // namespace password_source

}  // namespace smtpclt::cli
