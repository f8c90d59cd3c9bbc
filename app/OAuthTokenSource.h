#pragma once
#include <chrono>
#include <optional>
#include <string>

#include "platform/Error.h"

namespace smtpclt::app {

// The token endpoint refused the refresh token with an OAuth error (RFC 6749
// section 5.2: a 4xx such as invalid_grant): only a new refresh token helps.
class OAuthGrantError : public Error {
public:
    using Error::Error;
};

// No token from the endpoint for any other reason: it cannot be reached, its
// certificate is not trusted, or it answered with something that is no token.
class OAuthEndpointError : public Error {
public:
    using Error::Error;
};

// Where an account's access tokens come from (RFC 6749 section 6).
struct OAuthRefreshSettings {
    std::string token_endpoint;  // https URL
    std::string client_id;
    // Commands run like password_command; label names each in messages.
    std::optional<std::string> client_secret_command;  // none: a public client
    std::string client_secret_label;
    std::string refresh_token_command;
    std::string refresh_token_label;
    std::chrono::seconds secret_timeout{60};
    // Also trusted for the endpoint's certificate, beside the system's authorities.
    std::string ca_file;
    // The connect, and the whole exchange.
    std::chrono::milliseconds connect_timeout{10000};
    std::chrono::milliseconds timeout{60000};
    // Names the cache file (the account, else the user name).
    std::string cache_name;
    // Empty: CacheDirectory().
    std::string cache_directory;
};

// $XDG_CACHE_HOME/smtpclt when that is an absolute path, else ~/.cache/smtpclt.
std::string CacheDirectory();

// Access tokens for one account: the cached one while it lasts, else one
// from the token endpoint (an HTTPS POST through libcurl), which is cached in
// a file of mode 600, written to a temporary file and renamed into place.
// The secrets (client secret, refresh token, access token) appear in no
// message, argument or environment.
class OAuthTokenSource {
public:
    explicit OAuthTokenSource(OAuthRefreshSettings settings);

    // A token that lasts at least another minute: from the cache, else
    // refreshed. Raises OAuthGrantError, OAuthEndpointError or
    // SecretCommandError.
    std::string Token();
    // A new token from the endpoint, whatever the cache holds: the server
    // refused the one it had.
    std::string Refresh();
    // Whether the last token given came from the cache.
    bool from_cache() const { return from_cache_; }
    // The cache file of this account.
    std::string CachePath() const;

private:
    OAuthRefreshSettings settings_;
    bool from_cache_ = false;
};

}  // namespace smtpclt::app
