#pragma once
#include <optional>
#include <string>

#include "platform/Error.h"

namespace smtpclt::net {

// How the proxy is spoken to: SOCKS version 5 (RFC 1928) with the mail
// server's address found here (socks5) or its name left to the proxy
// (socks5h), or an HTTP proxy's CONNECT (RFC 9110 section 9.3.6).
enum class ProxyScheme { kSocks5, kSocks5h, kHttp };

// A login at the proxy: SOCKS5 username/password (RFC 1929) or HTTP Basic
// (RFC 7617). The password is a secret: it goes to the proxy and nowhere else.
struct ProxyCredentials {
    std::string user;
    std::string password;
};

// The proxy a connection goes through.
struct ProxySettings {
    ProxyScheme scheme = ProxyScheme::kSocks5;
    std::string host;  // a name or an address, IPv6 without brackets
    int port = 0;
    std::optional<ProxyCredentials> credentials;
};

// A proxy address or login that cannot be used. Its text never holds the
// password.
class ProxyUrlError : public Error {
public:
    using Error::Error;
};

// As curl: a port left out is 1080, whatever the scheme.
inline constexpr int kDefaultProxyPort = 1080;

// "scheme://[user[:password]@]host[:port][/]" as curl writes it: socks5,
// socks5h or http (any case; without "scheme://" http), the user and
// password %-decoded, an IPv6 host in brackets. Refuses other schemes, a
// port outside 1 to 65535, a path, and control characters (CR, LF, NUL) in
// any part, raw or decoded.
ProxySettings ParseProxyUrl(const std::string& url);

// "USER:PASSWORD" of --proxy-user, split at the first ':' as curl does;
// taken as written (no %-decoding).
ProxyCredentials ParseProxyUser(const std::string& text);

// Raises ProxyUrlError for a login the scheme cannot carry: an empty user,
// more than 255 bytes of user or password for SOCKS5 (RFC 1929 section 2),
// a ':' in the user for HTTP Basic (RFC 7617 section 2), a control character.
void CheckProxyCredentials(ProxyScheme scheme, const ProxyCredentials& credentials);

// "socks5", "socks5h" or "http".
const char* SchemeName(ProxyScheme scheme);

}  // namespace smtpclt::net
