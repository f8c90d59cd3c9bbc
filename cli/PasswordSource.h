#pragma once
#include <optional>
#include <string>

namespace smtpclt::cli {

// Where the login password and token come from; never the command line.
namespace password_source {

inline constexpr const char* kEnvironmentVariable = "SMTPCLT_PASSWORD";
inline constexpr const char* kTokenEnvironmentVariable = "SMTPCLT_OAUTH_TOKEN";

// The password: the first line of passwordFile when given (FileOpenError when
// it cannot be opened), else SMTPCLT_PASSWORD, else a prompt without echo on
// the terminal when stdin is one. Raises UsageError when there is none.
std::string Read(const std::optional<std::string>& password_file, const std::string& user);

// The XOAUTH2 bearer token: the first line of token_file when given
// (FileOpenError when it cannot be opened, UsageError when that line is
// empty), else SMTPCLT_OAUTH_TOKEN when set and not empty, else empty. When
// required, an empty result raises UsageError instead.
std::string ReadOAuthToken(const std::optional<std::string>& token_file, bool required);

}  // namespace password_source

}  // namespace smtpclt::cli
