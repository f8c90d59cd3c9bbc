/*
 * Carries out the proxy's half of a tunnel on a transport that is already connected, before any
 * mail traffic. It sends either an HTTP CONNECT request, or a SOCKS5 greeting with an optional
 * username/password login followed by CONNECT. Every read goes through Receive, which counts down
 * one deadline taken from the read time-out when the object is built. Answers are read exactly to
 * their end, so the next byte on the transport is the mail server's. Each failure becomes a
 * ProxyError whose kind marks a time-out, a close, a refusal, a refused login or a peer that is
 * not a proxy.
 */
#include "net/ProxyHandshake.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "net/Resolver.h"
#include "net/Transport.h"

namespace smtpclt::net {

namespace {

using Clock = std::chrono::steady_clock;

// RFC 1928 section 3: the version byte, the methods (section 3 and RFC 1929
// section 2), the CONNECT command and the address types (section 4).
constexpr std::uint8_t kSocksVersion = 0x05;
constexpr std::uint8_t kMethodNoLogin = 0x00;
constexpr std::uint8_t kMethodUserPassword = 0x02;
// A method choice of 0xff means the proxy accepts none of the methods offered.
constexpr std::uint8_t kNoAcceptableMethod = 0xff;
constexpr std::uint8_t kCommandConnect = 0x01;
constexpr std::uint8_t kReserved = 0x00;
constexpr std::uint8_t kAddressIpv4 = 0x01;
constexpr std::uint8_t kAddressDomain = 0x03;
constexpr std::uint8_t kAddressIpv6 = 0x04;
// RFC 1929 section 2: the version of the subnegotiation; status 0 is success.
constexpr std::uint8_t kLoginVersion = 0x01;
constexpr std::uint8_t kLoginSucceeded = 0x00;
// A domain name's length travels in one byte (RFC 1928 section 5).
constexpr std::size_t kLongestDomain = 255;

// RFC 9110 section 15.5.8: 407, the proxy wants a login. Some proxies
// (tinyproxy) answer a wrong one with 401 (section 15.5.2) instead.
constexpr int kProxyAuthenticationRequired = 407;
constexpr int kUnauthorized = 401;
// An answer of the proxy: its lines and the whole header are bounded.
constexpr std::size_t kLongestHttpLine = 8192;
// Bounds the header loop of HttpConnect: a 2xx answer may have 99 fields before its blank line.
constexpr std::size_t kMostHttpLines = 100;
// What a refusal's status line shows of itself.
constexpr std::size_t kLongestShownStatus = 200;

// Prefixes of the refusal, login and not-a-proxy messages built below.
const char* const kRefusedPrefix = "The proxy refused the connection: ";
const char* const kLoginRefusedPrefix = "The proxy refused the login: ";
const char* const kNotSocksPrefix = "No SOCKS5 proxy answered: ";
const char* const kNotHttpPrefix = "No HTTP proxy answered: ";

// Formats two lowercase hex digits after 0x, so 5 gives "0x05" and 255 gives "0xff".
std::string Hex(std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", byte);
    return text;
}

// Control characters and bytes above ASCII as \xNN, so the text stays one line.
std::string Shown(const std::string& text) {
    // Keeps only the first 200 bytes; every other byte grows to four characters, so a tab becomes
    // \x09.
    std::string out;
    for (const char c : text.substr(0, kLongestShownStatus)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        }
    }
    return out;
}

// Standard padded base64: every whole 3 bytes give 4 characters, and 1 or 2 bytes left over give 2
// or 3 characters padded to 4. For example, the 7 bytes "user:pw" give 8 characters, then 2 plus
// "==", 12 in all.
std::string Base64(const std::string& bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // The i + 2 test takes whole groups only, so a 7-byte input leaves the loop at i = 6.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(n >> shift) & 0x3f];
    }
    if (i < bytes.size()) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(n >> 18) & 0x3f];
        out += kAlphabet[(n >> 12) & 0x3f];
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 0x3f] : '=';
        out += '=';
    }
    return out;
}

// The address bytes of a literal (network order); empty for a name.
std::string AddressBytes(const SocketAddress& address) {
    // The buffer is 16 bytes for IPv6 and 4 otherwise; inet_pton rejects a name or text of the
    // other family, which gives an empty result.
    std::string bytes(address.family == kPfInet6 ? 16 : 4, '\0');
    if (::inet_pton(address.family == kPfInet6 ? AF_INET6 : AF_INET, address.ip.c_str(), bytes.data()) != 1)
        return "";
    return bytes;
}

// A mismatch means the peer does not speak SOCKS5, and it is reported as kNotAProxy with both
// bytes in hex.
void Expect(std::uint8_t got, std::uint8_t wanted, const char* what) {
    if (got != wanted)
        throw ProxyError(ProxyError::Kind::kNotAProxy,
                         std::string(kNotSocksPrefix) + what + " is " + Hex(got) + ", not " + Hex(wanted));
}

}  // namespace

// Values outside the listed replies fall through to "unassigned".
const char* SocksReplyText(std::uint8_t code) {
    switch (static_cast<SocksReply>(code)) {
        case SocksReply::kSucceeded:
            return "succeeded";
        case SocksReply::kGeneralFailure:
            return "general SOCKS server failure";
        case SocksReply::kNotAllowed:
            return "connection not allowed by ruleset";
        case SocksReply::kNetworkUnreachable:
            return "network unreachable";
        case SocksReply::kHostUnreachable:
            return "host unreachable";
        case SocksReply::kConnectionRefused:
            return "connection refused";
        case SocksReply::kTtlExpired:
            return "TTL expired";
        case SocksReply::kCommandNotSupported:
            return "command not supported";
        case SocksReply::kAddressTypeNotSupported:
            return "address type not supported";
    }
    return "unassigned";
}

// Without a read time-out, deadline_ stays empty and Left gives none for every wait.
ProxyHandshake::ProxyHandshake(Transport& transport, Timeout read_timeout) : transport_(transport) {
    if (read_timeout) deadline_ = Clock::now() + *read_timeout;
}

// Rounds up to whole milliseconds, so 0.3 ms left still waits 1 ms; only a passed deadline gives
// 0, which Receive treats as timed out.
Timeout ProxyHandshake::Left() const {
    if (!deadline_) return std::nullopt;
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now()),
                    std::chrono::milliseconds(0));
}

// Any scheme other than kHttp takes the SOCKS5 path.
void ProxyHandshake::Run(const ProxySettings& proxy, const ProxyTarget& target) {
    if (proxy.scheme == ProxyScheme::kHttp)
        HttpConnect(proxy, target);
    else
        Socks5(proxy, target);
}

// Loops over partial sends, resuming at the first unsent byte; a negative result is handed to
// RaiseSocketFailure with the recorded error.
void ProxyHandshake::SendAll(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const int n = transport_.SendRaw(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
        if (n < 0) SocketApi::RaiseSocketFailure(SocketApi::LastSocketError());
        sent += static_cast<std::size_t>(n);
    }
}

// Collects exactly count bytes, waiting before each receive with what is left of the shared
// deadline. A receive of zero bytes means the proxy closed.
std::string ProxyHandshake::Receive(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        const Timeout left = Left();
        // A spent deadline fails without waiting, and so does a wait that reports nothing to read.
        if ((left && left->count() == 0) || !transport_.WaitReadable(left))
            throw ProxyError(ProxyError::Kind::kTimedOut,
                             "The proxy did not answer within the read time-out");
        const int n = transport_.ReceiveRaw(bytes.data() + got, static_cast<int>(count - got));
        if (n < 0) SocketApi::RaiseSocketFailure(SocketApi::LastSocketError());
        if (n == 0)
            throw ProxyError(ProxyError::Kind::kClosed,
                             "The proxy closed the connection during its handshake");
        got += static_cast<std::size_t>(n);
    }
    return bytes;
}

// Reads one byte at a time, so nothing past the newline leaves the transport. The limit is checked
// before each append, so a line may hold limit bytes, the carriage return included, and a trailing
// carriage return is then removed.
std::string ProxyHandshake::ReceiveLine(std::size_t limit) {
    std::string line;
    for (;;) {
        const char c = Receive(1)[0];
        if (c == '\n') break;
        if (line.size() >= limit)
            throw ProxyError(ProxyError::Kind::kNotAProxy,
                             std::string(kNotHttpPrefix) + "a line of its answer is too long");
        line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void ProxyHandshake::Socks5(const ProxySettings& proxy, const ProxyTarget& target) {
    // Section 3: the methods offered; a login only when one is given.
    std::string hello{static_cast<char>(kSocksVersion)};
    // With credentials the greeting is 05 02 00 02, offering no login and username/password;
    // without them it is 05 01 00.
    if (proxy.credentials)
        hello += {2, static_cast<char>(kMethodNoLogin), static_cast<char>(kMethodUserPassword)};
    else
        hello += {1, static_cast<char>(kMethodNoLogin)};
    SendAll(hello);
    const std::string choice = Receive(2);
    Expect(static_cast<std::uint8_t>(choice[0]), kSocksVersion, "the version of its method choice");
    const auto method = static_cast<std::uint8_t>(choice[1]);
    if (method == kNoAcceptableMethod)
        throw ProxyError(ProxyError::Kind::kAuthenticationFailed,
                         std::string(kLoginRefusedPrefix) +
                             (proxy.credentials ? "it takes neither no login nor username/password"
                                                : "it wants a login (username/password)"));
    // A proxy that picks username/password when no credentials were offered, or picks any other
    // method, falls through to the not-a-proxy error.
    if (method == kMethodUserPassword && proxy.credentials) {
        Socks5Login(*proxy.credentials);
    } else if (method != kMethodNoLogin) {
        throw ProxyError(ProxyError::Kind::kNotAProxy, std::string(kNotSocksPrefix) + "it chose method " +
                                                           Hex(method) + ", which was not offered");
    }

    // Section 4: CONNECT to an address, or to a name the proxy looks up.
    std::string request{static_cast<char>(kSocksVersion), static_cast<char>(kCommandConnect),
                        static_cast<char>(kReserved)};
    SocketAddress literal;
    // A resolved address that comes with the target wins. Otherwise a literal host goes as bytes,
    // its family set by whether it is dotted. Only a name goes as a domain for the proxy to look
    // up.
    if (target.address) {
        literal = *target.address;
    } else if (Resolver::IsAddressLiteral(target.host)) {
        const std::string bare = Resolver::BareHost(target.host);
        literal = {SocketApi::IsDottedAddress(bare) ? kPfInet : kPfInet6, bare, 0};
    }
    if (!literal.ip.empty()) {
        const std::string bytes = AddressBytes(literal);
        // A literal that inet_pton rejects for its chosen family cannot be sent as address bytes.
        if (bytes.empty()) throw ProxyUrlError("no address to give the proxy for " + literal.ip);
        request += static_cast<char>(literal.family == kPfInet6 ? kAddressIpv6 : kAddressIpv4);
        request += bytes;
    } else {
        // The length travels in one byte, so a name over 255 bytes cannot be sent; an empty name
        // is refused as well.
        if (target.host.empty() || target.host.size() > kLongestDomain)
            throw ProxyUrlError("the mail server's name is too long for a SOCKS5 proxy (255 bytes at most)");
        request += static_cast<char>(kAddressDomain);
        request += static_cast<char>(target.host.size());
        request += target.host;
    }
    // The port goes in network order, high byte first: 587 gives 0x02 then 0x4B.
    request += static_cast<char>((target.port >> 8) & 0xff);
    request += static_cast<char>(target.port & 0xff);
    SendAll(request);

    // Section 6: VER REP RSV ATYP BND.ADDR BND.PORT, all of it read so that
    // the server's first byte comes next.
    const std::string head = Receive(4);
    Expect(static_cast<std::uint8_t>(head[0]), kSocksVersion, "the version of its reply");
    const auto reply = static_cast<std::uint8_t>(head[1]);
    // Any reply other than success is a refusal that carries the code both in its text and as the
    // error's third argument.
    if (reply != static_cast<std::uint8_t>(SocksReply::kSucceeded))
        throw ProxyError(ProxyError::Kind::kRefused,
                         std::string(kRefusedPrefix) + "SOCKS5 reply " + std::to_string(reply) + " (" +
                             SocksReplyText(reply) + ")",
                         reply);
    Expect(static_cast<std::uint8_t>(head[2]), kReserved, "the reserved byte of its reply");
    std::size_t address_size = 0;
    // The bound address is skipped by its length: 4 or 16 bytes, or for a domain a length byte
    // that is read first. An IPv4 reply thus ends with Receive(6), the address plus two port
    // bytes.
    switch (static_cast<std::uint8_t>(head[3])) {
        case kAddressIpv4:
            address_size = 4;
            break;
        case kAddressIpv6:
            address_size = 16;
            break;
        case kAddressDomain:
            address_size = static_cast<std::uint8_t>(Receive(1)[0]);
            break;
        default:
            throw ProxyError(ProxyError::Kind::kNotAProxy, std::string(kNotSocksPrefix) +
                                                               "the address type of its reply is " +
                                                               Hex(static_cast<std::uint8_t>(head[3])));
    }
    Receive(address_size + 2);
}

// Sends VER, user length, user, password length and password: user "ab" with password "xyz" gives
// 01 02 a b 03 x y z. Any status but 0 is a refused login.
void ProxyHandshake::Socks5Login(const ProxyCredentials& credentials) {
    // RFC 1929 section 2: VER ULEN UNAME PLEN PASSWD; the lengths were checked with the settings.
    std::string login{static_cast<char>(kLoginVersion), static_cast<char>(credentials.user.size())};
    login += credentials.user;
    login += static_cast<char>(credentials.password.size());
    login += credentials.password;
    SendAll(login);
    const std::string answer = Receive(2);
    Expect(static_cast<std::uint8_t>(answer[0]), kLoginVersion, "the version of its login reply");
    if (static_cast<std::uint8_t>(answer[1]) != kLoginSucceeded)
        throw ProxyError(ProxyError::Kind::kAuthenticationFailed,
                         std::string(kLoginRefusedPrefix) + "username/password status " +
                             std::to_string(static_cast<std::uint8_t>(answer[1])));
}

void ProxyHandshake::HttpConnect(const ProxySettings& proxy, const ProxyTarget& target) {
    // RFC 9110 section 9.3.6: the authority form, an IPv6 literal in brackets.
    const std::string host = Resolver::BareHost(target.host);
    // An IPv6 literal is one that contains ':' and is put back into brackets, so a bare ::1 with
    // port 25 gives the authority [::1]:25.
    const bool ipv6 = Resolver::IsAddressLiteral(host) && host.find(':') != std::string::npos;
    const std::string authority = (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(target.port);
    // The Host field repeats the authority. With credentials, a Basic Proxy-Authorization of
    // base64 user:password follows, and a blank line ends the request.
    std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (proxy.credentials)
        request += "Proxy-Authorization: Basic " +
                   Base64(proxy.credentials->user + ":" + proxy.credentials->password) + "\r\n";
    request += "\r\n";
    SendAll(request);

    // RFC 9112 section 4: HTTP/1.x, a blank, three digits, then a blank or the end.
    const std::string status = ReceiveLine(kLongestHttpLine);
    // For example, "HTTP/1.1 200 Connection established" passes: a digit at 7, a blank at 8,
    // digits at 9 to 11 and a blank at 12. "HTTP/1.1 200" alone, exactly 12 bytes, passes as well.
    const bool well_formed =
        status.size() >= 12 && status.compare(0, 7, "HTTP/1.") == 0 &&
        std::isdigit(static_cast<unsigned char>(status[7])) && status[8] == ' ' &&
        std::all_of(status.begin() + 9, status.begin() + 12,
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
        (status.size() == 12 || status[12] == ' ');
    if (!well_formed)
        throw ProxyError(ProxyError::Kind::kNotAProxy, std::string(kNotHttpPrefix) + "its answer begins '" +
                                                           Shown(status.substr(0, 40)) + "'");
    // well_formed has already confirmed that these three bytes are digits, so stoi gets a plain
    // three-digit number.
    const int code = std::stoi(status.substr(9, 3));
    // A 401 also counts as a refused login, and the shown status line goes again into the error's
    // detail.
    if (code == kProxyAuthenticationRequired || code == kUnauthorized)
        throw ProxyError(ProxyError::Kind::kAuthenticationFailed, kLoginRefusedPrefix + Shown(status), 0,
                         Shown(status));
    // Any other code outside 200 to 299, such as 403 or 502, is a refusal.
    if (code < 200 || code > 299)
        throw ProxyError(ProxyError::Kind::kRefused, kRefusedPrefix + Shown(status), 0, Shown(status));
    // The header fields of a 2xx mean nothing here; the blank line ends them.
    for (std::size_t lines = 0;; ++lines) {
        // The counter stops the loop once 100 lines have been read without a blank one.
        if (lines == kMostHttpLines)
            throw ProxyError(ProxyError::Kind::kNotAProxy,
                             std::string(kNotHttpPrefix) + "its header does not end");
        // Field lines are read and dropped. The first empty one, once its carriage return is
        // removed, ends the handshake with the server's bytes next on the transport.
        if (ReceiveLine(kLongestHttpLine).empty()) return;
    }
}

}  // namespace smtpclt::net
