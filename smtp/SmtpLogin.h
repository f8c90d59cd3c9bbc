#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"

namespace smtpclt::smtp {

// How the session logs in (RFC 4954): kAuto takes OAUTHBEARER (RFC 7628)
// when a token is given and it is offered, else XOAUTH2 for a token; without
// a token PLAIN when offered, else LOGIN when offered, else no login.
enum class AuthMechanism { kAuto, kPlain, kLogin, kXOAuth2, kOAuthBearer };

// The mechanism asked for (or, with kAuto, the one a token needs) is not in
// the server's EHLO reply. Raised before MAIL: nothing is sent unauthenticated.
class AuthUnavailableError : public Error {
public:
    explicit AuthUnavailableError(const std::string& mechanism)
        : Error("The server does not offer AUTH " + mechanism + ".") {}
};

// The credentials of a session and the mechanism to use them with.
struct SmtpLogin {
    std::string username;     // empty: no login
    std::string password;     // PLAIN and LOGIN
    std::string oauth_token;  // OAUTHBEARER or XOAUTH2 bearer token; empty: none
    AuthMechanism mechanism = AuthMechanism::kAuto;

    // The mechanism to run against the offered scheme names (upper case);
    // nullopt: no login (kAuto and nothing usable offered). Raises
    // AuthUnavailableError when the one asked for, or for a token neither
    // OAUTHBEARER nor XOAUTH2 (named as XOAUTH2), is not offered.
    std::optional<AuthMechanism> Choose(const std::vector<std::string>& offered) const;
};

// True for the mechanisms that log in with a bearer token, not a password.
bool TakesToken(AuthMechanism mechanism);

// The mechanism's name as EHLO and AUTH write it.
std::string AuthMechanismName(AuthMechanism mechanism);

// The choice a user names ("auto", "plain", "login", "xoauth2",
// "oauthbearer"); none for any other text.
std::optional<AuthMechanism> AuthMechanismNamed(const std::string& name);
// Those names, for messages: "auto, plain, ...".
std::string AuthMechanismNames();

}  // namespace smtpclt::smtp
