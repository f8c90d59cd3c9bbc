#include "smtp/Failure.h"

#include <string>

#include "net/Connection.h"
#include "net/ConnectionClosedError.h"
#include "net/ProxyHandshake.h"
#include "net/SocketApi.h"
#include "net/SocketTransport.h"
#include "net/TlsTransport.h"
#include "smtp/EnvelopeAddress.h"
#include "smtp/Ports.h"
#include "smtp/SmtpClient.h"
#include "smtp/SmtpCommand.h"
#include "smtp/SmtpLogin.h"
#include "smtp/TransactionResult.h"

namespace smtpclt::smtp {

using net::SocketErrorCode;

namespace {

// RFC 4954 section 6: 535, the credentials are invalid.
constexpr std::int32_t kCredentialsInvalid = 535;
// RFC 5321 section 4.2.3: 552, the storage allocation (at RCPT, the mailbox;
// at MAIL's SIZE or after the data, the message, RFC 1870 section 6.1).
constexpr std::int32_t kStorageExceeded = 552;

template <class E>
const E* As(const std::exception& e) {
    return dynamic_cast<const E*>(&e);
}

FailureStage StageOfVerb(const std::string& verb) {
    const struct {
        const char* verb;
        FailureStage stage;
    } stages[] = {
        {verbs::kGreeting, FailureStage::kGreeting},   {verbs::kEhlo, FailureStage::kHello},
        {verbs::kHelo, FailureStage::kHello},          {verbs::kStartTls, FailureStage::kStartTls},
        {verbs::kAuth, FailureStage::kLogin},          {verbs::kMail, FailureStage::kMailFrom},
        {verbs::kRcpt, FailureStage::kRcptTo},         {verbs::kData, FailureStage::kData},
        {verbs::kEndOfData, FailureStage::kEndOfData},
    };
    for (const auto& row : stages)
        if (verb == row.verb) return row.stage;
    return FailureStage::kUnknown;
}

Failure OfReply(const net::ReplyError& e) {
    Failure f;
    f.reply_code = e.code();
    f.enhanced_status = e.enhanced_status();
    f.stage = StageOfVerb(e.command());
    if (As<EncryptionRequiredError>(e))
        f.kind = FailureKind::kEncryptionRequired;
    else if (f.reply_code < 200 || f.reply_code > 599)
        f.kind = FailureKind::kMalformedReply;  // no SMTP reply at all
    else if (f.stage == FailureStage::kLogin && f.reply_code == kCredentialsInvalid)
        f.kind = FailureKind::kLoginRefused;
    else
        f.kind = FailureKind::kRefused;
    return f;
}

Failure OfSocket(const net::SocketError& e) {
    Failure f;
    switch (e.code()) {
        case SocketErrorCode::kHostNotFound:
        case SocketErrorCode::kNoData:
            f.kind = FailureKind::kHostNotFound;
            f.stage = FailureStage::kConnect;
            break;
        case SocketErrorCode::kConnectionRefused:
        case SocketErrorCode::kTimedOut:
            // What only a connect gives.
            f.kind = FailureKind::kConnectFailed;
            f.stage = FailureStage::kConnect;
            break;
        case SocketErrorCode::kNetworkUnreachable:
        case SocketErrorCode::kHostUnreachable:
        case SocketErrorCode::kTryAgain:
        case SocketErrorCode::kNoRecovery:
            f.kind = FailureKind::kConnectFailed;
            break;
        case SocketErrorCode::kConnectionAborted:
        case SocketErrorCode::kConnectionReset:
        case SocketErrorCode::kShutdown:
            // The server (or the way to it) ended the connection.
            f.kind = FailureKind::kConnectionClosed;
            break;
        default:
            break;
    }
    // A connect that failed says so whatever its error.
    if (As<net::ConnectError>(e) && f.kind != FailureKind::kHostNotFound) {
        f.kind = FailureKind::kConnectFailed;
        f.stage = FailureStage::kConnect;
    }
    return f;
}

Failure OfTls(const net::TlsError& e) {
    Failure f;
    switch (e.kind()) {
        case net::TlsError::Kind::kCertificateNotTrusted:
            f.kind = FailureKind::kCertificateNotTrusted;
            break;
        case net::TlsError::Kind::kPinMismatch:
            f.kind = FailureKind::kCertificateNotTrusted;
            f.pin_mismatch = true;
            break;
        case net::TlsError::Kind::kClientCertificateRefused:
            f.kind = FailureKind::kClientCertificateRefused;
            break;
        case net::TlsError::Kind::kNameMismatch:
        case net::TlsError::Kind::kCertificateRefused:
            f.kind = FailureKind::kCertificateRefused;
            break;
        default:
            f.kind = FailureKind::kTlsFailed;
            break;
    }
    if (As<StartTlsUnavailableError>(e)) f.kind = FailureKind::kStartTlsUnavailable;
    return f;
}

Failure OfKind(FailureKind kind, FailureStage stage = FailureStage::kUnknown) {
    Failure f;
    f.kind = kind;
    f.stage = stage;
    return f;
}

}  // namespace

bool Failure::EnhancedIs(const char* subject_detail) const {
    return enhanced_status.size() > 2 && enhanced_status.compare(2, std::string::npos, subject_detail) == 0;
}

Failure Classify(const std::exception& failure) {
    if (As<OutcomeUnknownError>(failure))
        return OfKind(FailureKind::kOutcomeUnknown, FailureStage::kEndOfData);
    if (const auto* reply = As<net::ReplyError>(failure)) return OfReply(*reply);
    if (const auto* socket = As<net::SocketError>(failure)) return OfSocket(*socket);
    if (const auto* tls = As<net::TlsError>(failure)) return OfTls(*tls);
    if (As<net::ProxyError>(failure)) return OfKind(FailureKind::kProxyFailed, FailureStage::kConnect);
    // No address to try: as a host without one.
    if (As<net::NoUsableAddressError>(failure))
        return OfKind(FailureKind::kHostNotFound, FailureStage::kConnect);
    if (As<net::ConnectTimeoutError>(failure))
        return OfKind(FailureKind::kConnectFailed, FailureStage::kConnect);
    if (As<net::ReadTimeoutError>(failure)) return OfKind(FailureKind::kReadTimedOut);
    if (As<net::ConnectionClosedError>(failure)) return OfKind(FailureKind::kConnectionClosed);
    if (As<net::LineTooLongError>(failure) || As<net::ProtocolError>(failure))
        return OfKind(FailureKind::kMalformedReply);
    if (As<MessageTooLargeError>(failure))
        return OfKind(FailureKind::kMessageTooLarge, FailureStage::kMailFrom);
    if (As<AuthUnavailableError>(failure)) return OfKind(FailureKind::kAuthUnavailable, FailureStage::kLogin);
    if (As<Utf8AddressError>(failure)) return OfKind(FailureKind::kUtf8Address, FailureStage::kMailFrom);
    return {};
}

Failure Classify(const std::exception_ptr& failure) {
    if (!failure) return {};
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return Classify(e);
    } catch (...) {
        return {};
    }
}

namespace {

// RFC 3207 section 4: the server takes no mail before STARTTLS (the session
// raises this for a 530 in clear text when STARTTLS was offered).
bool WantsStartTls(const Failure& f, int /*port*/, Security security) {
    return security == Security::kNone && f.kind == FailureKind::kEncryptionRequired;
}

// A TLS server waits for the client's hello and sends no greeting; what it
// does send is no SMTP reply.
bool ClearTextOnImplicitTlsPort(const Failure& f, int port, Security security) {
    if (port != kImplicitTlsPort || security == Security::kImplicitTls) return false;
    return f.kind == FailureKind::kReadTimedOut || f.kind == FailureKind::kConnectionClosed ||
           f.kind == FailureKind::kMalformedReply;
}

bool ConnectFailedOnRelayPort(const Failure& f, int port, Security /*security*/) {
    return port == kRelayPort && f.kind == FailureKind::kConnectFailed && f.stage == FailureStage::kConnect;
}

// RFC 4954 section 6: 535 (5.7.8), the credentials are invalid; only as
// AUTH's reply.
bool LoginRefused(const Failure& f, int /*port*/, Security /*security*/) {
    return f.kind == FailureKind::kLoginRefused || (f.stage == FailureStage::kLogin && f.EnhancedIs("7.8"));
}

bool CertificateNotTrusted(const Failure& f, int /*port*/, Security /*security*/) {
    return f.kind == FailureKind::kCertificateNotTrusted && !f.pin_mismatch;
}

bool ClientCertificateRefused(const Failure& f, int /*port*/, Security /*security*/) {
    return f.kind == FailureKind::kClientCertificateRefused;
}

// RFC 3463 section 3.3: X.2.2, the mailbox is full; RFC 5321 section 4.2.3:
// 552 at RCPT exceeds the recipient's storage allocation.
bool MailboxFull(const Failure& f, int /*port*/, Security /*security*/) {
    return (f.stage == FailureStage::kRcptTo && (f.reply_code == kStorageExceeded || f.EnhancedIs("2.2"))) ||
           (f.stage == FailureStage::kEndOfData && f.EnhancedIs("2.2"));
}

// The size refused: by the limit the server announced (before MAIL), by its
// reply to MAIL's SIZE (RFC 1870 section 6.1: 552), or after the data. RFC
// 3463 section 3.4 and 3.5: X.3.4 too big for the system, X.2.3 longer than
// the administrative limit.
bool TooLarge(const Failure& f, int /*port*/, Security /*security*/) {
    if (f.kind == FailureKind::kMessageTooLarge) return true;
    if (f.stage != FailureStage::kMailFrom && f.stage != FailureStage::kEndOfData) return false;
    return (f.reply_code == kStorageExceeded && !f.EnhancedIs("2.2")) || f.EnhancedIs("3.4") ||
           f.EnhancedIs("2.3");
}

bool ProxyFailed(const Failure& f, int /*port*/, Security /*security*/) {
    return f.kind == FailureKind::kProxyFailed;
}

struct Row {
    bool (*matches)(const Failure&, int port, Security security);
    Remedy remedy;
};

// First matching row wins.
const Row kRemedies[] = {
    {ProxyFailed, Remedy::kCheckProxy},
    {WantsStartTls, Remedy::kUseStartTls},
    {ClearTextOnImplicitTlsPort, Remedy::kUseImplicitTls},
    {ConnectFailedOnRelayPort, Remedy::kTryPort587},
    {LoginRefused, Remedy::kCheckLogin},
    {CertificateNotTrusted, Remedy::kAddAuthority},
    {ClientCertificateRefused, Remedy::kGiveClientCertificate},
    {MailboxFull, Remedy::kMailboxFull},
    {TooLarge, Remedy::kSendLess},
};

}  // namespace

Remedy RemedyFor(const Failure& failure, int port, Security security) {
    for (const Row& row : kRemedies)
        if (row.matches(failure, port, security)) return row.remedy;
    return Remedy::kNone;
}

}  // namespace smtpclt::smtp
