#include "smtp/FailureHint.h"

#include "net/Connection.h"
#include "net/ConnectionClosedError.h"
#include "net/SocketApi.h"
#include "net/SocketTransport.h"
#include "net/TlsTransport.h"
#include "platform/TextUtils.h"
#include "smtp/Ports.h"
#include "smtp/SmtpCommand.h"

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

// OpenSSL's words for a refused certificate (compared in upper case); a
// reply's hint never comes from its words.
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

// The refused command's verb, or null when the failure is no refusal.
const std::string* StageOf(const Failure& f) {
    const auto* reply = As<ReplyError>(f);
    return reply ? &reply->command : nullptr;
}

bool AtStage(const Failure& f, const char* verb) {
    const std::string* stage = StageOf(f);
    return stage && *stage == verb;
}

// The enhanced status code's subject and detail ("2.2" of "5.2.2", RFC 3463
// section 2), whatever its class.
bool EnhancedIs(const Failure& f, const char* subject_detail) {
    const auto* reply = As<ReplyError>(f);
    return reply && reply->enhanced_status.size() > 2 && reply->enhanced_status.substr(2) == subject_detail;
}

bool TextHas(const Failure& f, const char* word) {
    return UpperCase(f.error.what()).find(word) != std::string::npos;
}

bool SocketErrorIs(const Failure& f, SocketErrorCode code) {
    const auto* socket = As<SocketError>(f);
    return socket && socket->socket_error_code == code;
}

// RFC 3207 section 4: the server takes no mail before STARTTLS (the session
// raises this for a 530 in clear text when STARTTLS was offered).
bool WantsStartTls(const Failure& f) {
    return f.security == Security::kNone && As<EncryptionRequiredError>(f) != nullptr;
}

// A TLS server waits for the client's hello and sends no greeting; what it
// does send is no SMTP reply.
bool ClearTextOnImplicitTlsPort(const Failure& f) {
    if (f.port != kImplicitTlsPort || f.security == Security::kImplicitTls) return false;
    const int code = ReplyCodeOf(f);
    return As<ReadTimeoutError>(f) || As<ConnectionClosedError>(f) || As<LineTooLongError>(f) ||
           As<net::ProtocolError>(f) || (code >= 0 && (code < 200 || code > 599));
}

// The connect failed; ConnectError carries the socket error's text only.
bool ConnectFailedOnRelayPort(const Failure& f) {
    return f.port == kRelayPort && (As<ConnectError>(f) || As<ConnectTimeoutError>(f) ||
                                    SocketErrorIs(f, SocketErrorCode::kConnectionRefused) ||
                                    SocketErrorIs(f, SocketErrorCode::kTimedOut));
}

// RFC 4954 section 6: 535 (5.7.8), the credentials are invalid; only as
// AUTH's reply.
bool LoginRefused(const Failure& f) {
    return AtStage(f, verbs::kAuth) && (ReplyCodeOf(f) == 535 || EnhancedIs(f, "7.8"));
}

bool CertificateNotTrusted(const Failure& f) {
    if (!As<TlsError>(f) || !TextHas(f, kCertificateVerifyFailed)) return false;
    for (const char* words : kUntrustedChain)
        if (TextHas(f, words)) return true;
    return false;
}

// RFC 3463 section 3.3: X.2.2, the mailbox is full; RFC 5321 section 4.2.3:
// 552 at RCPT exceeds the recipient's storage allocation.
bool MailboxFull(const Failure& f) {
    return (AtStage(f, verbs::kRcpt) && (ReplyCodeOf(f) == 552 || EnhancedIs(f, "2.2"))) ||
           (AtStage(f, verbs::kEndOfData) && EnhancedIs(f, "2.2"));
}

// The size refused: by the limit the server announced (before MAIL), by its
// reply to MAIL's SIZE (RFC 1870 section 6.1: 552), or after the data. RFC
// 3463 section 3.4 and 3.5: X.3.4 too big for the system, X.2.3 longer than
// the administrative limit.
bool TooLarge(const Failure& f) {
    if (As<MessageTooLargeError>(f)) return true;
    if (!AtStage(f, verbs::kMail) && !AtStage(f, verbs::kEndOfData)) return false;
    return (ReplyCodeOf(f) == 552 && !EnhancedIs(f, "2.2")) || EnhancedIs(f, "3.4") || EnhancedIs(f, "2.3");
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
    {MailboxFull, "the recipient's mailbox is full: try again later, or write to another address of theirs.",
     "the recipient's mailbox is full: try again later, or write to another address of theirs."},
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
