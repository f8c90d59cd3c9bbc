// The remedy table by itself: which failure, on which port and with which
// security, gets which remedy. Each front end words the remedies (app's and
// cli's tests).
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>

#include "net/Connection.h"
#include "net/ConnectionClosedError.h"
#include "net/ProxyHandshake.h"
#include "net/SocketApi.h"
#include "net/SocketTransport.h"
#include "net/TlsTransport.h"
#include "smtp/Failure.h"
#include "smtp/SmtpClient.h"
#include "smtp/SmtpCommand.h"
#include "smtp/SmtpLogin.h"

namespace smtpclt::smtp {

using net::ConnectError;
using net::ConnectionClosedError;
using net::ConnectTimeoutError;
using net::ReadTimeoutError;
using net::ReplyError;
using net::SocketError;
using net::SocketErrorCode;
using net::TlsError;

// What the exit statuses and hints are chosen by: the kind, the stage and
// the reply's codes, whatever the error's words.
TEST(FailureClassify, KindStageAndCodesOfEachFailure) {
    using Make = std::function<void()>;
    // One row: a label, a function that throws the failure, and the kind, stage and reply code
    // Classify is expected to give for it.
    struct Case {
        // Printed after each failed expectation so the row at fault can be found.
        const char* what;
        // A std::function lets every row throw a different exception type from a captureless
        // lambda. The loop calls it inside try to get a live exception object.
        Make raise;
        // Kind depends on code and verb together: 535 to AUTH is kLoginRefused, while the same 535
        // to RCPT is only kRefused.
        FailureKind kind;
        // Stage follows the verb the reply answered, e.g. kEndOfData gives kEndOfData and kRcpt
        // gives kRcptTo. Some errors with no verb still get a stage: kConnect for connect, proxy
        // and address failures, kMailFrom for MessageTooLargeError and kLogin for
        // AuthUnavailableError.
        FailureStage stage;
        // Zero where there is no SMTP reply, as for socket, TLS, proxy and local errors. Otherwise
        // it is the code passed first to the error, e.g. 454 for the STARTTLS row, not the
        // enhanced status.
        std::int32_t code;
    } cases[] = {
        {"greeting refused", [] { throw ReplyError(554, "no service", verbs::kGreeting); },
         FailureKind::kRefused, FailureStage::kGreeting, 554},
        {"EHLO refused", [] { throw ReplyError(501, "bad name", verbs::kEhlo); }, FailureKind::kRefused,
         FailureStage::kHello, 501},
        {"STARTTLS refused", [] { throw ReplyError(454, "4.7.0 later", verbs::kStartTls, "4.7.0"); },
         FailureKind::kRefused, FailureStage::kStartTls, 454},
        {"535 to AUTH", [] { throw ReplyError(535, "5.7.8 no", verbs::kAuth, "5.7.8"); },
         FailureKind::kLoginRefused, FailureStage::kLogin, 535},
        {"535 to RCPT", [] { throw ReplyError(535, "5.7.8 no", verbs::kRcpt, "5.7.8"); },
         FailureKind::kRefused, FailureStage::kRcptTo, 535},
        {"550 to MAIL", [] { throw ReplyError(550, "no", verbs::kMail); }, FailureKind::kRefused,
         FailureStage::kMailFrom, 550},
        {"554 to DATA", [] { throw ReplyError(554, "no", verbs::kData); }, FailureKind::kRefused,
         FailureStage::kData, 554},
        {"554 to the end", [] { throw ReplyError(554, "no", verbs::kEndOfData); }, FailureKind::kRefused,
         FailureStage::kEndOfData, 554},
        {"530 with STARTTLS offered", [] { throw EncryptionRequiredError(530, "first", verbs::kMail); },
         FailureKind::kEncryptionRequired, FailureStage::kMailFrom, 530},
        {"no code", [] { throw ReplyError(0, "garbage", verbs::kEhlo); }, FailureKind::kMalformedReply,
         FailureStage::kHello, 0},
        {"malformed", [] { throw net::ProtocolError("Malformed reply"); }, FailureKind::kMalformedReply,
         FailureStage::kUnknown, 0},
        {"host not found", [] { throw SocketError(SocketErrorCode::kHostNotFound); },
         FailureKind::kHostNotFound, FailureStage::kConnect, 0},
        {"connect refused", [] { throw ConnectError(SocketErrorCode::kConnectionRefused); },
         FailureKind::kConnectFailed, FailureStage::kConnect, 0},
        {"connect unreachable", [] { throw ConnectError(SocketErrorCode::kNetworkUnreachable); },
         FailureKind::kConnectFailed, FailureStage::kConnect, 0},
        {"resolver trouble", [] { throw SocketError(SocketErrorCode::kTryAgain); },
         FailureKind::kConnectFailed, FailureStage::kUnknown, 0},
        {"connect timed out", [] { throw ConnectTimeoutError(); }, FailureKind::kConnectFailed,
         FailureStage::kConnect, 0},
        {"client certificate refused",
         [] {
             // The Kind argument, not the message text, decides the result; this one becomes
             // kClientCertificateRefused at stage kUnknown.
             throw TlsError("The server refused the TLS client certificate (tlsv1 alert unknown ca).",
                            TlsError::Kind::kClientCertificateRefused);
         },
         FailureKind::kClientCertificateRefused, FailureStage::kUnknown, 0},
        {"pin mismatch",
         [] {
             // Classifies as kCertificateNotTrusted, the same kind the untrusted-authority errors
             // get.
             throw TlsError("TLS handshake failed: the server's public key ...",
                            TlsError::Kind::kPinMismatch);
         },
         FailureKind::kCertificateNotTrusted, FailureStage::kUnknown, 0},
        {"reset", [] { throw SocketError(SocketErrorCode::kConnectionReset); },
         FailureKind::kConnectionClosed, FailureStage::kUnknown, 0},
        {"read time-out", [] { throw ReadTimeoutError(); }, FailureKind::kReadTimedOut,
         FailureStage::kUnknown, 0},
        {"closed", [] { throw ConnectionClosedError(); }, FailureKind::kConnectionClosed,
         FailureStage::kUnknown, 0},
        {"no STARTTLS", [] { throw StartTlsUnavailableError(); }, FailureKind::kStartTlsUnavailable,
         FailureStage::kUnknown, 0},
        {"untrusted", [] { throw TlsError("x", TlsError::Kind::kCertificateNotTrusted); },
         FailureKind::kCertificateNotTrusted, FailureStage::kUnknown, 0},
        {"wrong name", [] { throw TlsError("x", TlsError::Kind::kNameMismatch); },
         FailureKind::kCertificateRefused, FailureStage::kUnknown, 0},
        // The words do not count: a failed handshake that names a certificate.
        {"handshake", [] { throw TlsError("certificate verify failed (self-signed certificate)"); },
         FailureKind::kTlsFailed, FailureStage::kUnknown, 0},
        {"too large", [] { throw MessageTooLargeError(2000, 1000); }, FailureKind::kMessageTooLarge,
         FailureStage::kMailFrom, 0},
        {"no such mechanism", [] { throw AuthUnavailableError("PLAIN"); }, FailureKind::kAuthUnavailable,
         FailureStage::kLogin, 0},
        {"other", [] { throw Error("anything"); }, FailureKind::kOther, FailureStage::kUnknown, 0},
        // Whatever the proxy did, it is the proxy's failure, at the connect.
        {"proxy refused", [] { throw net::ProxyError(net::ProxyError::Kind::kRefused, "x", 5); },
         FailureKind::kProxyFailed, FailureStage::kConnect, 0},
        {"proxy login", [] { throw net::ProxyError(net::ProxyError::Kind::kAuthenticationFailed, "x"); },
         FailureKind::kProxyFailed, FailureStage::kConnect, 0},
        {"proxy silent", [] { throw net::ProxyError(net::ProxyError::Kind::kTimedOut, "x"); },
         FailureKind::kProxyFailed, FailureStage::kConnect, 0},
        {"no family address",
         [] { throw net::NoUsableAddressError("h", net::AddressFamily::kIpv6, std::nullopt); },
         FailureKind::kHostNotFound, FailureStage::kConnect, 0},
        {"no source family address",
         [] { throw net::NoUsableAddressError("h", net::AddressFamily::kIpv4, "127.0.0.2"); },
         FailureKind::kHostNotFound, FailureStage::kConnect, 0},
    };
    // Each raise runs inside try so Classify receives the thrown object through a std::exception
    // reference, as a caller's catch block would hand it over.
    for (const Case& c : cases) {
        try {
            c.raise();
        } catch (const std::exception& e) {
            // Classify goes by the dynamic type and its fields. A ConnectError with
            // kConnectionRefused comes back as kConnectFailed at kConnect with code 0, whereas a
            // SocketError with kTryAgain is kConnectFailed at kUnknown.
            const Failure f = Classify(e);
            // All three proxy rows give kProxyFailed whatever ProxyError::Kind they carry, and
            // both NoUsableAddressError rows give kHostNotFound.
            EXPECT_EQ(f.kind, c.kind) << c.what;
            EXPECT_EQ(f.stage, c.stage) << c.what;
            // reply_code stays 0 for ReplyError(0, ...), which Classify reports as kMalformedReply
            // at the verb's stage.
            EXPECT_EQ(f.reply_code, c.code) << c.what;
        }
    }
}

// RemedyFor combines the classified failure with the port and the security in use, so one failure
// can get different remedies. For example, a read time-out gives kUseImplicitTls on 465 without
// implicit TLS but kNone on 587.
TEST(FailureRemedy, TableOfFailuresPortsAndSecurity) {
    using Make = std::function<void()>;
    // Same shape as the classification rows, with port and security in place of the expected kind,
    // stage and code.
    struct Case {
        const char* what;
        Make raise;
        // The remedies tied to a port apply only there: a refused connect on 25 gives kTryPort587,
        // the same on 2525 gives kNone, and a proxy failure gives kCheckProxy even on 25 or 465.
        int port;
        // A remedy naming the mode already in use is not given: 530 under kStartTls, or a time-out
        // on 465 under kImplicitTls, gives kNone.
        Security security;
        // kSendLess comes from 552 to MAIL or after the data, from 5.3.4 or 5.2.3 at those steps
        // whatever the basic code, and from MessageTooLargeError. 5.2.2, 4.2.2 or 552 at RCPT give
        // kMailboxFull instead, while 452 with 4.3.1 or 552 to EHLO give kNone.
        Remedy remedy;
    } cases[] = {
        {"530 STARTTLS",
         [] {
             // The error type drives this row, not its words: the same 530 text thrown as a plain
             // ReplyError two rows down gets kNone.
             throw EncryptionRequiredError(530, "5.7.0 Must issue a starttls command first\r\n", "MAIL",
                                           "5.7.0");
         },
         25, Security::kNone, Remedy::kUseStartTls},
        {"530 STARTTLS under STARTTLS",
         [] { throw EncryptionRequiredError(530, "Must issue a STARTTLS command first", "MAIL"); }, 587,
         Security::kStartTls, Remedy::kNone},
        {"530 naming STARTTLS, not offered",
         [] { throw ReplyError(530, "Must issue a STARTTLS command first", "MAIL"); }, 25, Security::kNone,
         Remedy::kNone},
        {"530 other", [] { throw ReplyError(530, "Authentication required"); }, 587, Security::kNone,
         Remedy::kNone},
        {"465 read time-out", [] { throw ReadTimeoutError(); }, 465, Security::kNone,
         Remedy::kUseImplicitTls},
        {"465 closed", [] { throw ConnectionClosedError(); }, 465, Security::kStartTls,
         Remedy::kUseImplicitTls},
        {"465 garbage", [] { throw ReplyError(0, "\x03\x03"); }, 465, Security::kNone,
         Remedy::kUseImplicitTls},
        {"465 malformed reply", [] { throw net::ProtocolError("Malformed reply from the server"); }, 465,
         Security::kNone, Remedy::kUseImplicitTls},
        {"465 under implicit TLS", [] { throw ReadTimeoutError(); }, 465, Security::kImplicitTls,
         Remedy::kNone},
        {"465 real refusal", [] { throw ReplyError(554, "go away"); }, 465, Security::kNone, Remedy::kNone},
        {"587 read time-out", [] { throw ReadTimeoutError(); }, 587, Security::kNone, Remedy::kNone},
        {"25 refused", [] { throw SocketError(SocketErrorCode::kConnectionRefused, "refused"); }, 25,
         Security::kNone, Remedy::kTryPort587},
        {"25 timed out", [] { throw ConnectTimeoutError(); }, 25, Security::kNone, Remedy::kTryPort587},
        {"25 socket time-out", [] { throw SocketError(SocketErrorCode::kTimedOut, "timed out"); }, 25,
         Security::kNone, Remedy::kTryPort587},
        {"25 connect failed", [] { throw ConnectError(SocketErrorCode::kConnectionRefused); }, 25,
         Security::kStartTls, Remedy::kTryPort587},
        {"2525 refused", [] { throw SocketError(SocketErrorCode::kConnectionRefused, "refused"); }, 2525,
         Security::kNone, Remedy::kNone},
        {"25 host not found", [] { throw SocketError(SocketErrorCode::kHostNotFound, "no host"); }, 25,
         Security::kNone, Remedy::kNone},
        {"535 to AUTH", [] { throw ReplyError(535, "5.7.8 bad credentials", "AUTH", "5.7.8"); }, 587,
         Security::kStartTls, Remedy::kCheckLogin},
        {"535 to RCPT", [] { throw ReplyError(535, "5.7.8 bad credentials", "RCPT", "5.7.8"); }, 587,
         Security::kStartTls, Remedy::kNone},
        {"535 without a stage", [] { throw ReplyError(535, "5.7.8 bad credentials"); }, 587,
         Security::kStartTls, Remedy::kNone},
        {"untrusted authority",
         [] {
             // An untrusted authority gives kAddAuthority both under implicit TLS on 465 and under
             // STARTTLS on 587.
             throw TlsError(
                 "TLS handshake failed: certificate verify failed (unable to get local issuer certificate)",
                 TlsError::Kind::kCertificateNotTrusted);
         },
         465, Security::kImplicitTls, Remedy::kAddAuthority},
        {"self-signed",
         [] {
             // Self-signed is thrown with the same kind, so it is offered the same remedy.
             throw TlsError("TLS handshake failed: certificate verify failed (self-signed certificate)",
                            TlsError::Kind::kCertificateNotTrusted);
         },
         587, Security::kStartTls, Remedy::kAddAuthority},
        {"expired",
         [] {
             // Thrown as kCertificateRefused, for which the table gives no remedy.
             throw TlsError("TLS handshake failed: certificate verify failed (certificate has expired)",
                            TlsError::Kind::kCertificateRefused);
         },
         465, Security::kImplicitTls, Remedy::kNone},
        // Another authority would not make the key match.
        {"pin mismatch",
         [] {
             // After Classify this row has the same kind, port and security as the
             // untrusted-authority row, yet it expects kNone, so RemedyFor has to use more of the
             // Failure than its kind.
             throw TlsError("TLS handshake failed: the server's public key ...",
                            TlsError::Kind::kPinMismatch);
         },
         465, Security::kImplicitTls, Remedy::kNone},
        {"client certificate required",
         [] {
             // Only the kClientCertificateRefused kind leads to kGiveClientCertificate. The alert
             // wording plays no part, as the handshake row in the first test shows for
             // classification.
             throw TlsError(
                 "The server requires a TLS client certificate (tlsv13 alert certificate required).",
                 TlsError::Kind::kClientCertificateRefused);
         },
         587, Security::kStartTls, Remedy::kGiveClientCertificate},
        {"wrong name",
         [] {
             // The message reads like the untrusted-authority rows, but the kNameMismatch kind
             // makes it kCertificateRefused, like the expired row, and it gets no remedy either.
             throw TlsError(
                 "TLS handshake failed: certificate verify failed (hostname mismatch: the certificate is not "
                 "valid "
                 "for x.test)",
                 TlsError::Kind::kNameMismatch);
         },
         465, Security::kImplicitTls, Remedy::kNone},
        {"552 to MAIL", [] { throw ReplyError(552, "Message too big", "MAIL"); }, 25, Security::kNone,
         Remedy::kSendLess},
        {"5.3.4 to MAIL", [] { throw ReplyError(554, "5.3.4 Message too big", "MAIL", "5.3.4"); }, 25,
         Security::kNone, Remedy::kSendLess},
        {"552 after the data", [] { throw ReplyError(552, "too big", "."); }, 25, Security::kNone,
         Remedy::kSendLess},
        {"5.2.3 after the data", [] { throw ReplyError(550, "5.2.3 too long", ".", "5.2.3"); }, 25,
         Security::kNone, Remedy::kSendLess},
        {"452 naming SIZE",
         [] { throw ReplyError(452, "4.3.1 Message SIZE exceeds fixed maximum", "MAIL", "4.3.1"); }, 25,
         Security::kNone, Remedy::kNone},
        {"552 over quota at RCPT",
         [] { throw ReplyError(552, "over quota (recipient bob@example.com)", "RCPT"); }, 25, Security::kNone,
         Remedy::kMailboxFull},
        {"4.2.2 at RCPT", [] { throw ReplyError(452, "4.2.2 mailbox full", "RCPT", "4.2.2"); }, 25,
         Security::kNone, Remedy::kMailboxFull},
        {"5.2.2 after the data", [] { throw ReplyError(552, "5.2.2 mailbox full", ".", "5.2.2"); }, 25,
         Security::kNone, Remedy::kMailboxFull},
        {"refused recipient named size",
         [] { throw ReplyError(550, "5.1.1 no such user (recipient size@example.com)", "RCPT", "5.1.1"); },
         25, Security::kNone, Remedy::kNone},
        {"552 to EHLO", [] { throw ReplyError(552, "SIZE", "EHLO"); }, 25, Security::kNone, Remedy::kNone},
        {"SIZE limit", [] { throw MessageTooLargeError(2000, 1000); }, 587, Security::kStartTls,
         Remedy::kSendLess},
        {"550", [] { throw ReplyError(550, "no such user"); }, 25, Security::kNone, Remedy::kNone},
        {"login not offered", [] { throw AuthUnavailableError("PLAIN"); }, 25, Security::kNone,
         Remedy::kNone},
        // The proxy failed, not port 25.
        {"proxy unreachable on 25",
         [] { throw net::ProxyError(net::ProxyError::Kind::kUnreachable, "Could not connect to the proxy"); },
         25, Security::kNone, Remedy::kCheckProxy},
        {"proxy is no proxy on 465", [] { throw net::ProxyError(net::ProxyError::Kind::kNotAProxy, "x"); },
         465, Security::kNone, Remedy::kCheckProxy},
    };
    // Each row is checked twice, once through the std::exception reference and once through
    // std::current_exception, so both forms of Classify must agree on all of them.
    for (const Case& c : cases) {
        try {
            c.raise();
        } catch (const std::exception& e) {
            // RemedyFor takes the Failure from Classify, not the exception, so every rule here
            // rests on what Classify keeps.
            EXPECT_EQ(RemedyFor(Classify(e), c.port, c.security), c.remedy) << c.what;
            // The exception_ptr form says the same.
            EXPECT_EQ(RemedyFor(Classify(std::current_exception()), c.port, c.security), c.remedy) << c.what;
        }
    }
    // A null exception_ptr is accepted and gives kNone even on port 25 without security, the
    // setting where a refused connect gives kTryPort587.
    EXPECT_EQ(RemedyFor(Classify(std::exception_ptr()), 25, Security::kNone), Remedy::kNone);
}

}  // namespace smtpclt::smtp
