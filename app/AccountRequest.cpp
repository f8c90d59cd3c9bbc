/*
 * Turns one account of the accounts file into an AccountRequest and merges it into a send. Of
 * reads each setting and checks and converts its value, prefixing every error with FILE:LINE:
 * KEY:. ApplyTo copies the set fields over a SendRequest. ReadSecret then runs the account's
 * password or token command. ReadSecret takes the user name and mechanism from fields, so it sees
 * the account's values only after ApplyTo.
 */
#include "app/AccountRequest.h"

#include <map>

#include "app/ComposeRules.h"
#include "app/SecretCommand.h"
#include "net/Resolver.h"
#include "platform/Error.h"
#include "platform/IntConvert.h"
#include "smtp/Ports.h"
#include "smtp/SmtpLogin.h"

namespace smtpclt::app {

using smtp::AuthMechanism;
using smtp::Security;

namespace {

// A day: long enough for any prompt a password command may show.
constexpr int kLongestSecretTimeout = 86400;

// The words of a key with a fixed choice, as smtpclt-send's --tls and --auth.
template <typename T>
T WordOf(const std::map<std::string, T>& words, const std::string& value, const std::string& where) {
    auto it = words.find(value);
    if (it != words.end()) return it->second;
    // Lists the accepted words in map key order, so for kSecurities the message ends "implicit,
    // none, starttls".
    std::string list;
    for (const auto& entry : words) list += (list.empty() ? "" : ", ") + entry.first;
    throw AccountsError(where + "'" + value + "' is not one of " + list);
}

int NumberOf(const std::string& value, int low, int high, const std::string& where) {
    int n = 0;
    try {
        // StrToInt's own message follows the prefix. A number outside low..high gets the between
        // message instead; for example, port 0 gives "FILE:LINE: port: 0 is not between 1 and
        // 65535".
        n = platform::StrToInt(value);
    } catch (const platform::ConversionError& e) {
        throw AccountsError(where + e.Message());
    }
    if (n < low || n > high)
        throw AccountsError(where + value + " is not between " + std::to_string(low) + " and " +
                            std::to_string(high));
    return n;
}

}  // namespace

AccountRequest AccountRequest::Of(const AccountsFile& file, const std::string& name) {
    static const std::map<std::string, Security> kSecurities = {
        {"none", Security::kNone}, {"starttls", Security::kStartTls}, {"implicit", Security::kImplicitTls}};
    AccountRequest account;
    std::optional<net::ProxyCredentials> proxy_user;
    std::string proxy_user_where;
    // Keys not named here, such as logfile, fall through every branch and are left to their own
    // readers.
    for (const AccountSetting& s : file.Account(name)) {
        // where ends with ": " and prefixes error messages. label is the same text without it,
        // kept with a secret command for that command's messages.
        const std::string where = file.path() + ":" + std::to_string(s.line) + ": " + s.key + ": ";
        const std::string label = file.path() + ":" + std::to_string(s.line) + ": " + s.key;
        if (s.key == "host") {
            if (!ServerHost(s.value))
                throw AccountsError(where + "'" + s.value + "' is not an IPv6 address in brackets");
            // The raw value is stored; ApplyTo passes it through ServerHost again to get the host
            // the send uses.
            account.host = s.value;
        } else if (s.key == "port") {
            account.port = NumberOf(s.value, 1, 65535, where);
        } else if (s.key == "tls") {
            account.security = WordOf(kSecurities, s.value, where);
        } else if (s.key == "cafile") {
            account.ca_file = s.value;
        } else if (s.key == "proxy" || s.key == "proxy_user") {
            // Both keys share one branch so that a ProxyUrlError gets the same FILE:LINE prefix.
            // proxy_user is held until the loop ends, so it may come before or after proxy.
            try {
                if (s.key == "proxy") account.proxy = net::ParseProxyUrl(s.value);
                if (s.key == "proxy_user") proxy_user = net::ParseProxyUser(s.value);
            } catch (const net::ProxyUrlError& e) {
                throw AccountsError(where + e.Message());
            }
            if (s.key == "proxy_user") proxy_user_where = where;
        } else if (s.key == "ip_family") {
            if (s.value != "4" && s.value != "6")
                throw AccountsError(where + "'" + s.value + "' is not one of 4, 6");
            account.ip_family = s.value == "4" ? net::AddressFamily::kIpv4 : net::AddressFamily::kIpv6;
        } else if (s.key == "source_ip") {
            if (!net::Resolver::IsAddressLiteral(s.value))
                throw AccountsError(where + "'" + s.value + "' is not an IPv4 or IPv6 address");
            account.source_address = net::Resolver::BareHost(s.value);
        } else if (s.key == "helo") {
            account.helo_name = s.value;
        } else if (s.key == "user") {
            account.username = s.value;
        } else if (s.key == "auth") {
            const std::optional<AuthMechanism> mechanism = smtp::AuthMechanismNamed(s.value);
            if (!mechanism)
                throw AccountsError(where + "'" + s.value + "' is not one of " + smtp::AuthMechanismNames());
            account.auth = *mechanism;
        } else if (s.key == "from") {
            account.from = s.value;
        } else if (s.key == "from_name") {
            account.from_name = s.value;
        } else if (s.key == "header") {
            try {
                account.header_fields.push_back(mime::ParseMessageField(s.value));
            } catch (const mime::MessageFieldError& e) {
                throw AccountsError(where + e.Message());
            }
        } else if (s.key == "password_command") {
            account.password_command = SecretSetting{s.value, label};
        } else if (s.key == "oauth_token_command") {
            account.oauth_token_command = SecretSetting{s.value, label};
        } else if (s.key == "secret_timeout") {
            account.secret_timeout = std::chrono::seconds(NumberOf(s.value, 1, kLongestSecretTimeout, where));
        }
    }
    // Checked after the loop so line order does not matter. A proxy_user line with no proxy line
    // is an error.
    if (proxy_user) {
        // Its login replaces one in the proxy's address.
        if (!account.proxy) throw AccountsError(proxy_user_where + "needs a proxy");
        try {
            // Whether the login fits is decided per scheme, and the error keeps proxy_user's line.
            net::CheckProxyCredentials(account.proxy->scheme, *proxy_user);
        } catch (const net::ProxyUrlError& e) {
            throw AccountsError(proxy_user_where + e.Message());
        }
        account.proxy->credentials = proxy_user;
    }
    // Given a host, a missing security becomes none and a missing port becomes that security's
    // default; host alone gives kNone and DefaultPort(kNone). Without a host, a given security
    // still fills in the port, but security is never invented.
    if (account.host) {
        if (!account.security) account.security = Security::kNone;
        if (!account.port) account.port = smtp::DefaultPort(*account.security);
    } else if (account.security && !account.port) {
        account.port = smtp::DefaultPort(*account.security);
    }
    return account;
}

void AccountRequest::ApplyTo(SendRequest& fields) const {
    // Of already checked host with ServerHost, so the result is dereferenced without a test.
    if (host) fields.host = *ServerHost(*host);
    if (port) fields.port = *port;
    if (security) fields.security = *security;
    if (ca_file) fields.ca_file = *ca_file;
    if (proxy) fields.proxy = *proxy;
    if (ip_family) fields.ip_family = *ip_family;
    if (source_address) fields.source_address = *source_address;
    if (helo_name) fields.helo_name = *helo_name;
    if (username) fields.username = *username;
    if (auth) fields.auth = *auth;
    if (from) fields.from = *from;
    if (from_name) fields.from_name = *from_name;
    // The account's header fields go in front of those already in fields, and both are kept; every
    // other field is replaced.
    fields.header_fields.insert(fields.header_fields.begin(), header_fields.begin(), header_fields.end());
}

void AccountRequest::ReadSecret(SendRequest& fields, std::chrono::seconds default_timeout,
                                int wake_handle) const {
    if (fields.username.empty()) return;
    // The account's secret_timeout takes precedence over the caller's default.
    const std::chrono::seconds timeout = secret_timeout.value_or(default_timeout);
    // With kAuto both secrets are allowed and the token command wins. A token mechanism allows
    // only the token, and any other mechanism only the password. For example, auth = auto with
    // both commands runs only oauth_token_command.
    const bool token_allowed = fields.auth == AuthMechanism::kAuto || smtp::TakesToken(fields.auth);
    const bool password_allowed = !smtp::TakesToken(fields.auth);
    if (oauth_token_command && token_allowed) {
        fields.oauth_token =
            RunSecretCommand(oauth_token_command->command, oauth_token_command->label, timeout, wake_handle);
    } else if (password_command && password_allowed) {
        fields.password =
            RunSecretCommand(password_command->command, password_command->label, timeout, wake_handle);
    }
}

}  // namespace smtpclt::app
