// The hint table by itself: which failure, on which port and with which
// security, gets which sentence, in the words of each front end.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>

#include "net/Connection.h"
#include "net/ConnectionClosedError.h"
#include "net/SocketApi.h"
#include "net/SocketTransport.h"
#include "net/TlsTransport.h"
#include "smtp/FailureHint.h"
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

namespace {

enum class Expect { kNone, kStartTls, kPort465, kPort25, kLogin, kCaFile, kSize, kFull };

std::string Window(Expect e) {
    switch (e) {
        case Expect::kStartTls:
            return "hint: the server wants an encrypted connection first: choose STARTTLS under Security.";
        case Expect::kPort465:
            return "hint: port 465 expects TLS from the first byte: choose SSL/TLS under Security.";
        case Expect::kPort25:
            return "hint: many networks block port 25: try port 587 with STARTTLS under Security.";
        case Expect::kLogin:
            return "hint: check the user name and password; some providers require an app password or OAuth.";
        case Expect::kCaFile:
            return "hint: the server's certificate is not signed by a trusted authority: install its "
                   "authority in "
                   "/usr/local/share/ca-certificates and run update-ca-certificates.";
        case Expect::kSize:
            return "hint: the message is larger than the server's size limit: send a smaller file.";
        case Expect::kFull:
            return "hint: the recipient's mailbox is full: try again later, or write to another address of "
                   "theirs.";
        case Expect::kNone:
            break;
    }
    return "";
}

}  // namespace

TEST(FailureHint, TableOfFailuresPortsAndSecurity) {
    using Make = std::function<void()>;
    struct Case {
        const char* what;
        Make raise;
        int port;
        Security security;
        Expect hint;
    } cases[] = {
        {"530 STARTTLS",
         [] {
             throw EncryptionRequiredError(530, "5.7.0 Must issue a starttls command first\r\n", "MAIL",
                                           "5.7.0");
         },
         25, Security::kNone, Expect::kStartTls},
        {"530 STARTTLS under STARTTLS",
         [] { throw EncryptionRequiredError(530, "Must issue a STARTTLS command first", "MAIL"); }, 587,
         Security::kStartTls, Expect::kNone},
        {"530 naming STARTTLS, not offered",
         [] { throw ReplyError(530, "Must issue a STARTTLS command first", "MAIL"); }, 25, Security::kNone,
         Expect::kNone},
        {"530 other", [] { throw ReplyError(530, "Authentication required"); }, 587, Security::kNone,
         Expect::kNone},
        {"465 read time-out", [] { throw ReadTimeoutError(); }, 465, Security::kNone, Expect::kPort465},
        {"465 closed", [] { throw ConnectionClosedError(); }, 465, Security::kStartTls, Expect::kPort465},
        {"465 garbage", [] { throw ReplyError(0, "\x03\x03"); }, 465, Security::kNone, Expect::kPort465},
        {"465 malformed reply", [] { throw net::ProtocolError("Malformed reply from the server"); }, 465,
         Security::kNone, Expect::kPort465},
        {"465 under implicit TLS", [] { throw ReadTimeoutError(); }, 465, Security::kImplicitTls,
         Expect::kNone},
        {"465 real refusal", [] { throw ReplyError(554, "go away"); }, 465, Security::kNone, Expect::kNone},
        {"587 read time-out", [] { throw ReadTimeoutError(); }, 587, Security::kNone, Expect::kNone},
        {"25 refused", [] { throw SocketError(SocketErrorCode::kConnectionRefused, "refused"); }, 25,
         Security::kNone, Expect::kPort25},
        {"25 timed out", [] { throw ConnectTimeoutError(); }, 25, Security::kNone, Expect::kPort25},
        {"25 socket time-out", [] { throw SocketError(SocketErrorCode::kTimedOut, "timed out"); }, 25,
         Security::kNone, Expect::kPort25},
        {"25 connect failed", [] { throw ConnectError("Socket Error # 10061\r\nConnection refused."); }, 25,
         Security::kStartTls, Expect::kPort25},
        {"2525 refused", [] { throw SocketError(SocketErrorCode::kConnectionRefused, "refused"); }, 2525,
         Security::kNone, Expect::kNone},
        {"25 host not found", [] { throw SocketError(SocketErrorCode::kHostNotFound, "no host"); }, 25,
         Security::kNone, Expect::kNone},
        {"535 to AUTH", [] { throw ReplyError(535, "5.7.8 bad credentials", "AUTH", "5.7.8"); }, 587,
         Security::kStartTls, Expect::kLogin},
        {"535 to RCPT", [] { throw ReplyError(535, "5.7.8 bad credentials", "RCPT", "5.7.8"); }, 587,
         Security::kStartTls, Expect::kNone},
        {"535 without a stage", [] { throw ReplyError(535, "5.7.8 bad credentials"); }, 587,
         Security::kStartTls, Expect::kNone},
        {"untrusted authority",
         [] {
             throw TlsError(
                 "TLS handshake failed: certificate verify failed (unable to get local issuer certificate)");
         },
         465, Security::kImplicitTls, Expect::kCaFile},
        {"self-signed",
         [] { throw TlsError("TLS handshake failed: certificate verify failed (self-signed certificate)"); },
         587, Security::kStartTls, Expect::kCaFile},
        {"expired",
         [] { throw TlsError("TLS handshake failed: certificate verify failed (certificate has expired)"); },
         465, Security::kImplicitTls, Expect::kNone},
        {"wrong name",
         [] {
             throw TlsError(
                 "TLS handshake failed: certificate verify failed (hostname mismatch: the certificate is not "
                 "valid "
                 "for x.test)");
         },
         465, Security::kImplicitTls, Expect::kNone},
        {"552 to MAIL", [] { throw ReplyError(552, "Message too big", "MAIL"); }, 25, Security::kNone,
         Expect::kSize},
        {"5.3.4 to MAIL", [] { throw ReplyError(554, "5.3.4 Message too big", "MAIL", "5.3.4"); }, 25,
         Security::kNone, Expect::kSize},
        {"552 after the data", [] { throw ReplyError(552, "too big", "."); }, 25, Security::kNone,
         Expect::kSize},
        {"5.2.3 after the data", [] { throw ReplyError(550, "5.2.3 too long", ".", "5.2.3"); }, 25,
         Security::kNone, Expect::kSize},
        {"452 naming SIZE",
         [] { throw ReplyError(452, "4.3.1 Message SIZE exceeds fixed maximum", "MAIL", "4.3.1"); }, 25,
         Security::kNone, Expect::kNone},
        {"552 over quota at RCPT",
         [] { throw ReplyError(552, "over quota (recipient bob@example.com)", "RCPT"); }, 25, Security::kNone,
         Expect::kFull},
        {"4.2.2 at RCPT", [] { throw ReplyError(452, "4.2.2 mailbox full", "RCPT", "4.2.2"); }, 25,
         Security::kNone, Expect::kFull},
        {"5.2.2 after the data", [] { throw ReplyError(552, "5.2.2 mailbox full", ".", "5.2.2"); }, 25,
         Security::kNone, Expect::kFull},
        {"refused recipient named size",
         [] { throw ReplyError(550, "5.1.1 no such user (recipient size@example.com)", "RCPT", "5.1.1"); },
         25, Security::kNone, Expect::kNone},
        {"552 to EHLO", [] { throw ReplyError(552, "SIZE", "EHLO"); }, 25, Security::kNone, Expect::kNone},
        {"SIZE limit", [] { throw MessageTooLargeError(2000, 1000); }, 587, Security::kStartTls,
         Expect::kSize},
        {"550", [] { throw ReplyError(550, "no such user"); }, 25, Security::kNone, Expect::kNone},
        {"login not offered", [] { throw AuthUnavailableError("PLAIN"); }, 25, Security::kNone,
         Expect::kNone},
    };
    for (const Case& c : cases) {
        try {
            c.raise();
        } catch (const std::exception& e) {
            const std::string window = FailureHint(e, c.port, c.security, HintAudience::kWindow);
            const std::string cli = FailureHint(e, c.port, c.security, HintAudience::kCommandLine);
            EXPECT_EQ(window, Window(c.hint)) << c.what;
            EXPECT_EQ(cli.empty(), c.hint == Expect::kNone) << c.what;
            if (c.hint != Expect::kNone) {
                EXPECT_EQ(cli.rfind("hint: ", 0), 0u) << c.what;
            }
            // The exception_ptr form says the same.
            EXPECT_EQ(FailureHint(std::current_exception(), c.port, c.security, HintAudience::kWindow),
                      window)
                << c.what;
        }
    }
    EXPECT_EQ(FailureHint(std::exception_ptr(), 25, Security::kNone, HintAudience::kWindow), "");
}

}  // namespace smtpclt::smtp
