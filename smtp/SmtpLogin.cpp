#include "smtp/SmtpLogin.h"

#include <algorithm>
#include <utility>

namespace smtpclt::smtp {

namespace {

// SASL mechanism names as the EHLO AUTH keyword lists them.
const char* const kPlainName = "PLAIN";              // RFC 4616
const char* const kLoginName = "LOGIN";              // draft-murchison-sasl-login
const char* const kXOAuth2Name = "XOAUTH2";          // the provider's OAuth 2.0 SASL profile
const char* const kOAuthBearerName = "OAUTHBEARER";  // RFC 7628 section 3.1

bool Offered(const std::vector<std::string>& offered, AuthMechanism mechanism) {
    return std::find(offered.begin(), offered.end(), AuthMechanismName(mechanism)) != offered.end();
}

}  // namespace

std::string AuthMechanismName(AuthMechanism mechanism) {
    switch (mechanism) {
        case AuthMechanism::kPlain:
            return kPlainName;
        case AuthMechanism::kLogin:
            return kLoginName;
        case AuthMechanism::kXOAuth2:
            return kXOAuth2Name;
        case AuthMechanism::kOAuthBearer:
            return kOAuthBearerName;
        case AuthMechanism::kAuto:
            break;
    }
    return "";
}

namespace {

// What users call the choices, in the order messages list them.
constexpr std::pair<const char*, AuthMechanism> kUserNames[] = {
    {"auto", AuthMechanism::kAuto},
    {"plain", AuthMechanism::kPlain},
    {"login", AuthMechanism::kLogin},
    {"xoauth2", AuthMechanism::kXOAuth2},
    {"oauthbearer", AuthMechanism::kOAuthBearer},
};

}  // namespace

std::optional<AuthMechanism> AuthMechanismNamed(const std::string& name) {
    for (const auto& [known, mechanism] : kUserNames)
        if (name == known) return mechanism;
    return std::nullopt;
}

std::string AuthMechanismNames() {
    std::string names;
    for (const auto& [known, mechanism] : kUserNames)
        names += (names.empty() ? "" : ", ") + std::string(known);
    return names;
}

bool TakesToken(AuthMechanism mechanism) {
    return mechanism == AuthMechanism::kXOAuth2 || mechanism == AuthMechanism::kOAuthBearer;
}

std::optional<AuthMechanism> SmtpLogin::Choose(const std::vector<std::string>& offered) const {
    AuthMechanism wanted = mechanism;
    if (wanted == AuthMechanism::kAuto) {
        // A token is the caller's choice of an OAuth login: there is no
        // password to fall back on. The standard mechanism first.
        if (!oauth_token.empty()) {
            if (Offered(offered, AuthMechanism::kOAuthBearer)) return AuthMechanism::kOAuthBearer;
            wanted = AuthMechanism::kXOAuth2;
        } else {
            // PLAIN first: one round trip, and the same secret as LOGIN.
            for (AuthMechanism m : {AuthMechanism::kPlain, AuthMechanism::kLogin})
                if (Offered(offered, m)) return m;
            return std::nullopt;
        }
    }
    if (!Offered(offered, wanted)) throw AuthUnavailableError(AuthMechanismName(wanted));
    return wanted;
}

}  // namespace smtpclt::smtp
