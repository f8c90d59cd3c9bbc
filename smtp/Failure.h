#pragma once
#include <cstdint>
#include <exception>
#include <string>

namespace smtpclt::smtp {

enum class Security;

// What went wrong in a session, in the few kinds its callers choose by (the
// exit status, the hint); the error itself keeps its words.
enum class FailureKind {
    kOther,               // anything else: a file, a broken connection, ...
    kHostNotFound,        // the name has no address
    kConnectFailed,       // refused, unreachable, timed out, the resolver failing
    kReadTimedOut,        // the server stopped answering
    kConnectionClosed,    // the server closed the connection
    kRefused,             // a reply the session did not accept
    kLoginRefused,        // 535 to AUTH (RFC 4954 section 6)
    kEncryptionRequired,  // 530 in clear text, STARTTLS offered (RFC 3207 section 4)
    kMalformedReply,      // no SMTP reply: a bad code, an endless line or reply, a reply out of step
    kMessageTooLarge,     // over the SIZE the server announced (RFC 1870)
    kAuthUnavailable,     // the login mechanism asked for is not offered
    kUtf8Address,         // a UTF-8 local part and no SMTPUTF8
    kStartTlsUnavailable,
    kCertificateNotTrusted,  // no trusted authority vouches for the server's certificate
    kCertificateRefused,     // a wrong name, expired, ...
    kTlsFailed,              // the handshake or the TLS stream
    kOutcomeUnknown,         // the final "." went out and no reply came: maybe delivered
    kProxyFailed,            // the proxy was not reached, refused, wanted another login or is none
    // The server's alert about the client's certificate: it wants one, or
    // does not trust the one given (RFC 8446 section 4.4.2.4).
    kClientCertificateRefused,
};

// Where in the session it happened, as far as the failure tells.
enum class FailureStage {
    kUnknown,
    kConnect,
    kGreeting,
    kHello,
    kStartTls,
    kLogin,
    kMailFrom,  // the envelope: its sender
    kRcptTo,    // the envelope: a recipient
    kData,
    kEndOfData,
};

// A failure as data: its kind and stage, and for a refusal the reply code
// and the enhanced status code of RFC 3463 ("5.2.2"; empty when none).
struct Failure {
    FailureKind kind = FailureKind::kOther;
    FailureStage stage = FailureStage::kUnknown;
    std::int32_t reply_code = 0;
    std::string enhanced_status;
    // kCertificateNotTrusted because the server's key matches none of the
    // pins given: another authority would not help.
    bool pin_mismatch = false;

    // The enhanced status code's subject and detail ("2.2" of "5.2.2",
    // RFC 3463 section 2), whatever its class.
    bool EnhancedIs(const char* subject_detail) const;
};

// Classifies what a session raised (net, smtp and mime errors alike);
// kOther for what it does not know, and for no failure.
Failure Classify(const std::exception& failure);
Failure Classify(const std::exception_ptr& failure);

// What usually helps with a failure: shown after the error line
// (smtpclt-send) and in the status tooltip (the window), never instead of
// the error. Each front end words it (app/ and cli/).
enum class Remedy {
    kNone,
    kUseStartTls,     // the server wants STARTTLS first
    kUseImplicitTls,  // clear text on port 465
    kTryPort587,      // port 25 blocked
    kCheckLogin,      // user name and password refused
    kAddAuthority,    // the certificate's authority is not trusted here
    kMailboxFull,
    kSendLess,  // over the server's size limit
    // The proxy failed: its address, its kind or the login.
    kCheckProxy,
    // The server wants a client certificate it trusts.
    kGiveClientCertificate,
};

// The remedy for a failure of a session on port with security; classified
// from the kind, the stage, the reply code and the enhanced status code,
// never from the words.
Remedy RemedyFor(const Failure& failure, int port, Security security);

}  // namespace smtpclt::smtp
