/*
 * Turns a proxy address written as curl writes it into ProxySettings, and checks that a login fits
 * what the chosen scheme can carry. ParseProxyUrl first refuses control characters in the raw
 * text. It then takes the scheme, drops one trailing '/', refuses any path, query or fragment,
 * splits off a login at the last '@', and reads either a bracketed IPv6 host or a plain host with
 * an optional port. The login's parts are percent-decoded and then go through
 * CheckProxyCredentials, the same check that serves a login given apart from the address.
 */
#include "net/ProxyUrl.h"

#include <algorithm>
#include <cctype>

#include "net/Resolver.h"
#include "platform/TextUtils.h"

namespace smtpclt::net {

namespace {

// RFC 1929 section 2: one byte holds each length.
constexpr std::size_t kLongestSocksField = 255;

// Bytes below 0x20 and DEL count; the cast keeps bytes of 0x80 and above, as in UTF-8 text, from
// being taken as control characters.
bool HasControl(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The value of one hex digit in either case, or -1 so that the caller can refuse a '%' followed by
// anything else.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// RFC 3986 section 2.1; what shall be checked is the decoded text.
std::string PercentDecoded(const std::string& text, const char* what) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must exist: for "ab%4" at i = 2, i + 2 = 4 is not below the size 4, so the
        // '%' is refused instead of reading past the end.
        const int high = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            throw ProxyUrlError(std::string("proxy ") + what + ": a '%' without two hex digits");
        // For "p%40ss" the digits 4 and 0 give 64, the byte '@', and i skips both digits; the
        // result may hold a control character, which CheckProxyCredentials refuses afterwards.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

int PortOf(const std::string& text) {
    // Capping the length at five digits keeps std::stoi from overflowing; leading zeros pass, so
    // "03128" is port 3128, while "65536" passes here and fails the range test.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        throw ProxyUrlError("proxy port '" + text + "' is not a number from 1 to 65535");
    const int port = std::stoi(text);
    if (port < 1 || port > 65535) throw ProxyUrlError("proxy port " + text + " is not between 1 and 65535");
    return port;
}

}  // namespace

const char* SchemeName(ProxyScheme scheme) {
    switch (scheme) {
        case ProxyScheme::kSocks5:
            return "socks5";
        case ProxyScheme::kSocks5h:
            return "socks5h";
        case ProxyScheme::kHttp:
            return "http";
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

void CheckProxyCredentials(ProxyScheme scheme, const ProxyCredentials& credentials) {
    if (credentials.user.empty()) throw ProxyUrlError("proxy login without a user name");
    if (HasControl(credentials.user) || HasControl(credentials.password))
        throw ProxyUrlError("proxy login with a control character (CR, LF, NUL, ...)");
    // HTTP Basic joins user and password with ':', so only the user is limited; SOCKS5 sends each
    // with a one-byte length, so both are capped at 255 bytes. An empty password passes for every
    // scheme.
    if (scheme == ProxyScheme::kHttp) {
        if (credentials.user.find(':') != std::string::npos)
            throw ProxyUrlError("proxy user name with a ':' (HTTP Basic cannot carry it)");
    } else if (credentials.user.size() > kLongestSocksField ||
               credentials.password.size() > kLongestSocksField) {
        throw ProxyUrlError("proxy user name or password longer than 255 bytes (SOCKS5 cannot carry it)");
    }
}

ProxyCredentials ParseProxyUser(const std::string& text) {
    const std::size_t colon = text.find(':');
    // Without ':' the whole text is the user and the password is empty; a later ':' stays in the
    // password, since only the first one splits.
    if (colon == std::string::npos) return {text, ""};
    return {text.substr(0, colon), text.substr(colon + 1)};
}

ProxySettings ParseProxyUrl(const std::string& url) {
    // Checked before anything is echoed: no line break may reach a message.
    if (HasControl(url)) throw ProxyUrlError("proxy address with a control character (CR, LF, NUL, ...)");
    ProxySettings settings;
    std::string rest = url;
    const std::size_t scheme_end = url.find("://");
    // Without "://" the whole text is the address and the scheme is HTTP; a given scheme is
    // matched regardless of case.
    settings.scheme = ProxyScheme::kHttp;
    if (scheme_end != std::string::npos) {
        const std::string scheme = url.substr(0, scheme_end);
        if (platform::SameText(scheme, "socks5"))
            settings.scheme = ProxyScheme::kSocks5;
        else if (platform::SameText(scheme, "socks5h"))
            settings.scheme = ProxyScheme::kSocks5h;
        else if (!platform::SameText(scheme, "http"))
            throw ProxyUrlError("proxy scheme '" + scheme + "' is not one of socks5, socks5h, http");
        rest = url.substr(scheme_end + 3);
    }
    // A path of "/" alone is what curl writes; any other has no meaning here.
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    // This check runs over the login as well, so a '/', '?' or '#' in a user or password must be
    // percent-encoded.
    if (rest.find_first_of("/?#") != std::string::npos)
        throw ProxyUrlError("proxy address with a path: only scheme://[user:password@]host[:port]");
    // The last '@' ends the login, so an unencoded '@' in a password still works.
    const std::size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        const std::string login = rest.substr(0, at);
        rest = rest.substr(at + 1);
        // The first ':' splits the login, so a user name cannot hold a raw ':' while a password
        // can; without a ':', substr takes the whole login and the password stays empty.
        const std::size_t colon = login.find(':');
        ProxyCredentials credentials;
        credentials.user = PercentDecoded(login.substr(0, colon), "user name");
        if (colon != std::string::npos)
            credentials.password = PercentDecoded(login.substr(colon + 1), "password");
        CheckProxyCredentials(settings.scheme, credentials);
        settings.credentials = std::move(credentials);
    }
    std::string port_text;
    // Example: "[::1]:3128" gives host "::1" and port text "3128"; "[::1]x" is refused, and so is
    // a bracketed IPv4 literal, which has no ':'.
    if (!rest.empty() && rest.front() == '[') {
        // RFC 3986 section 3.2.2: an IPv6 literal in brackets.
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) throw ProxyUrlError("proxy host '" + rest + "' lacks its ']'");
        settings.host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty() && after.front() != ':')
            throw ProxyUrlError("proxy host '" + rest + "': only ':PORT' may follow the ']'");
        if (!Resolver::IsAddressLiteral(settings.host) || settings.host.find(':') == std::string::npos)
            throw ProxyUrlError("proxy host '" + settings.host + "' in brackets is no IPv6 address");
        if (!after.empty()) port_text = after.substr(1);
        if (!after.empty() && port_text.empty()) throw ProxyUrlError("proxy address with an empty port");
    } else {
        // The first ':' ends the host, so an unbracketed IPv6 address such as "::1" leaves an
        // empty host and is refused below.
        const std::size_t colon = rest.find(':');
        settings.host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            port_text = rest.substr(colon + 1);
            if (port_text.empty()) throw ProxyUrlError("proxy address with an empty port");
        }
    }
    if (settings.host.empty()) throw ProxyUrlError("proxy address without a host");
    settings.port = port_text.empty() ? kDefaultProxyPort : PortOf(port_text);
    return settings;
}

}  // namespace smtpclt::net
