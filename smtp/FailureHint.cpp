#include "smtp/FailureHint.h"

#include "net/Connection.h"
#include "net/ConnectionClosedError.h"
#include "net/SocketApi.h"
#include "net/SocketTransport.h"
#include "net/TlsTransport.h"
#include "platform/TextUtils.h"

namespace smtpclt::smtp {

using net::ConnectError;
using net::ConnectionClosedError;
using net::ConnectTimeoutError;
using net::LineTooLongError;
using net::ReadTimeoutError;
using net::ReplyError;
using net::SocketError;
using net::SocketErrorCode;
using net::TlsError;
using platform::UpperCase;

namespace {

const char* const kHintPrefix = "hint: ";

// The ports whose usual security the hints name.
constexpr int kRelayPort = 25;
constexpr int kImplicitTlsPort = 465;

// What a failure's text holds when it is the case of a row (compared in upper case).
const char* const kStartTlsWord = "STARTTLS";  // RFC 3207 section 4: 530 "Must issue a STARTTLS"
const char* const kSizeWord = "SIZE";          // RFC 1870 refusals name the extension
const char* const kCertificateVerifyFailed = "CERTIFICATE VERIFY FAILED";  // OpenSSL's reason text
// OpenSSL's words for a chain no trusted authority vouches for; an expired
// certificate or a wrong name is not helped by another authority.
const char* const kUntrustedChain[] = {"ISSUER CERTIFICATE", "SELF-SIGNED", "SELF SIGNED",
                                       "UNABLE TO VERIFY THE FIRST CERTIFICATE"};

// What a failure was, with what the session used.
struct Failure {
    const std::exception& error;
    int port;
    Security security;
};

template <class E>
const E* As(const Failure& f) {
    return dynamic_cast<const E*>(&f.error);
}

int ReplyCodeOf(const Failure& f) {
    const auto* reply = As<ReplyError>(f);
    return reply ? reply->reply_code : -1;
}

bool TextHas(const Failure& f, const char* word) {
    return UpperCase(f.error.what()).find(word) != std::string::npos;
}

bool SocketErrorIs(const Failure& f, SocketErrorCode code) {
    const auto* socket = As<SocketError>(f);
    return socket && socket->socket_error_code == code;
}

// RFC 3207 section 4: the server takes no mail before STARTTLS.
bool WantsStartTls(const Failure& f) {
    return f.security == Security::kNone && ReplyCodeOf(f) == 530 && TextHas(f, kStartTlsWord);
}

// A TLS server waits for the client's hello and sends no greeting; what it
// does send is no SMTP reply.
bool ClearTextOnImplicitTlsPort(const Failure& f) {
    if (f.port != kImplicitTlsPort || f.security == Security::kImplicitTls) return false;
    const int code = ReplyCodeOf(f);
    return As<ReadTimeoutError>(f) || As<ConnectionClosedError>(f) || As<LineTooLongError>(f) ||
           (code >= 0 && (code < 200 || code > 599));
}

// The connect failed; ConnectError carries the socket error's text only.
bool ConnectFailedOnRelayPort(const Failure& f) {
    return f.port == kRelayPort && (As<ConnectError>(f) || As<ConnectTimeoutError>(f) ||
                                    SocketErrorIs(f, SocketErrorCode::kConnectionRefused) ||
                                    SocketErrorIs(f, SocketErrorCode::kTimedOut));
}

// RFC 4954 section 6: 535, the credentials are invalid.
bool LoginRefused(const Failure& f) { return ReplyCodeOf(f) == 535; }

bool CertificateNotTrusted(const Failure& f) {
    if (!As<TlsError>(f) || !TextHas(f, kCertificateVerifyFailed)) return false;
    for (const char* words : kUntrustedChain)
        if (TextHas(f, words)) return true;
    return false;
}

// RFC 1870 section 6.1 and RFC 5321 section 4.2.3: 552 exceeds the storage
// allocation; a refusal may also name SIZE.
bool TooLarge(const Failure& f) {
    const int code = ReplyCodeOf(f);
    return As<MessageTooLargeError>(f) || code == 552 || (code >= 400 && TextHas(f, kSizeWord));
}

struct Row {
    bool (*matches)(const Failure&);
    const char* command_line;
    const char* window;
};

// First matching row wins.
const Row kHints[] = {
    {WantsStartTls, "the server wants an encrypted connection first: use --tls starttls.",
     "the server wants an encrypted connection first: choose STARTTLS under Security."},
    {ClearTextOnImplicitTlsPort, "port 465 expects TLS from the first byte: use --tls implicit.",
     "port 465 expects TLS from the first byte: choose SSL/TLS under Security."},
    {ConnectFailedOnRelayPort, "many networks block port 25: try -p 587 with --tls starttls.",
     "many networks block port 25: try port 587 with STARTTLS under Security."},
    {LoginRefused,
     "check the user name and password; some providers require an app password or OAuth (--auth xoauth2).",
     "check the user name and password; some providers require an app password or OAuth."},
    {CertificateNotTrusted,
     "the server's certificate is not signed by a trusted authority: add its authority with --cafile FILE.",
     "the server's certificate is not signed by a trusted authority: install its authority in "
     "/usr/local/share/ca-certificates and run update-ca-certificates."},
    {TooLarge, "the message is larger than the server's size limit: send fewer or smaller attachments.",
     "the message is larger than the server's size limit: send a smaller file."},
};

}  // namespace

std::string FailureHint(const std::exception& failure, int port, Security security, HintAudience audience) {
    const Failure f{failure, port, security};
    for (const Row& row : kHints)
        if (row.matches(f))
            return std::string(kHintPrefix) +
                   (audience == HintAudience::kWindow ? row.window : row.command_line);
    return "";
}

std::string FailureHint(const std::exception_ptr& failure, int port, Security security,
                        HintAudience audience) {
    if (!failure) return "";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return FailureHint(e, port, security, audience);
    } catch (...) {
        return "";
    }
}

}  // namespace smtpclt::smtp
