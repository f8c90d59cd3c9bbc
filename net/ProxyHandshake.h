#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "net/ConnectionOptions.h"
#include "net/ProxyUrl.h"
#include "net/SocketApi.h"
#include "platform/Error.h"

namespace smtpclt::net {

class Transport;

// A proxy that did not open the way to the mail server. The text says what
// the proxy did, never the password.
class ProxyError : public Error {
public:
    enum class Kind {
        kRefused,               // a SOCKS reply code or an HTTP status other than 2xx
        kAuthenticationFailed,  // no acceptable login method, or the login refused (407)
        kNotAProxy,             // an answer that is no SOCKS5 or HTTP
        kTimedOut,              // no whole answer within the read time-out
        kClosed,                // the proxy closed the connection during the handshake
        kUnreachable,           // the connect to the proxy itself failed or timed out
    };
    ProxyError(Kind kind, const std::string& message, std::int32_t socks_reply = 0,
               std::string status_line = "")
        : Error(message), kind_(kind), socks_reply_(socks_reply), status_line_(std::move(status_line)) {}
    Kind kind() const { return kind_; }
    // RFC 1928 section 6: the REP field of a refusal; 0 for none.
    std::int32_t socks_reply() const { return socks_reply_; }
    // The HTTP proxy's status line (control characters as \xNN); empty for none.
    const std::string& status_line() const { return status_line_; }

private:
    Kind kind_;
    std::int32_t socks_reply_;
    std::string status_line_;
};

// Where the proxy shall connect to: a name (socks5h, http) or the address
// found here (socks5).
struct ProxyTarget {
    std::string host;  // IPv6 without brackets
    int port = 0;
    std::optional<SocketAddress> address;  // socks5: the address to send instead of host
};

// The RFC 1928 section 6 reply codes (REP).
enum class SocksReply : std::uint8_t {
    kSucceeded = 0x00,
    kGeneralFailure = 0x01,
    kNotAllowed = 0x02,
    kNetworkUnreachable = 0x03,
    kHostUnreachable = 0x04,
    kConnectionRefused = 0x05,
    kTtlExpired = 0x06,
    kCommandNotSupported = 0x07,
    kAddressTypeNotSupported = 0x08,
};

// The words of a reply code ("connection refused"); "unassigned" for others.
const char* SocksReplyText(std::uint8_t code);

// The byte exchange that asks a proxy, over a transport connected to it, to
// connect to the target; when it returns, the transport carries the target's
// bytes and nothing of them has been read. The whole exchange takes at most
// the read time-out (none: no limit); every reply is checked byte by byte.
class ProxyHandshake {
public:
    ProxyHandshake(Transport& transport, Timeout read_timeout);

    void Run(const ProxySettings& proxy, const ProxyTarget& target);

private:
    // RFC 1928 sections 3 to 6, with RFC 1929 when a login is given.
    void Socks5(const ProxySettings& proxy, const ProxyTarget& target);
    void Socks5Login(const ProxyCredentials& credentials);
    // RFC 9110 section 9.3.6.
    void HttpConnect(const ProxySettings& proxy, const ProxyTarget& target);

    void SendAll(const std::string& bytes);
    // Exactly count bytes, or ProxyError (time-out, close) / SocketError.
    std::string Receive(std::size_t count);
    // One line without its CR LF (or LF), read byte by byte so that nothing
    // after the proxy's answer is taken; at most limit bytes.
    std::string ReceiveLine(std::size_t limit);
    // The time left of the exchange; none: no limit.
    Timeout Left() const;

    Transport& transport_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace smtpclt::net
