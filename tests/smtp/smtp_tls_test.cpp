// The SMTP session over TLS: STARTTLS and implicit TLS against a scripted TLS
// server (exact commands, refusals, injected replies) and a real server
// (a message with an attachment, logged in after the handshake).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "common/FakeServer.h"
#include "common/RealSmtpServer.h"
#include "common/TestCertificates.h"
#include "common/TlsFakeServer.h"
#include "mime/Message.h"
#include "smtp/SmtpClient.h"

namespace smtpclt::smtp {

using mime::Attachment;
using mime::Message;
using net::ReplyError;
using test::FakeServer;
using test::RealSmtpServer;
using test::ReceivedMessage;
using test::ReceivedPart;
using test::TestCertificates;
using test::TlsServer;

namespace {

// Shared certificate set: the Localhost, OtherHost and Expired pairs, and the file of the test
// authority that signs them.
const TestCertificates& Certs() { return TestCertificates::Shared(); }

class TlsSessionTest : public ::testing::Test {
protected:
    // Defaults for every test: STARTTLS, the test authority trusted, a login set, and every trace
    // line kept in trace_; single tests override security, host or ca_file before calling Send.
    void SetUp() override {
        smtp_.options().connection.host = "127.0.0.1";
        smtp_.options().helo_name = "client.test";
        smtp_.options().connection.read_timeout = std::chrono::milliseconds(5000);
        smtp_.options().connection.connect_timeout = std::chrono::milliseconds(5000);
        smtp_.options().security = Security::kStartTls;
        smtp_.options().tls.ca_file = Certs().AuthorityFile();
        smtp_.SetLogin("user", "secret");
        // As the assertions read it, the trace holds "< " lines for replies, "> " lines for
        // commands and a "TLS established: ..." line after each handshake.
        smtp_.observer().on_trace = [this](const std::string& line) { trace_.push_back(line); };
        message_.from.SetText("alice@example.com");
        message_.recipients = mime::ParseAddressList("bob@example.com");
        message_.subject = "Hi";
        message_.body.push_back("Hello");
    }
    // The plain start of a session up to the server's "220" to STARTTLS.
    static void PlainStart(FakeServer& s) {
        // AUTH PLAIN is offered only in this clear-text hello, so a test can tell whether the
        // client kept these extensions after the handshake.
        s.Send("220 fake.test ESMTP")
            .Expect("EHLO client.test")
            .Send("250-fake.test")
            .Send("250-AUTH PLAIN")
            .Send("250 STARTTLS")
            .Expect("STARTTLS");
    }
    // The rest of a session after the handshake: EHLO again, login, one message.
    static void EncryptedSession(FakeServer& s) {
        // The client must send EHLO again, then RSET, then log in; only LOGIN is offered, so it
        // must pick that scheme and answer both 334 challenges with the encoded name and password
        // from SetLogin.
        s.Expect("EHLO client.test")
            .Send("250-fake.test")
            .Send("250 AUTH LOGIN")
            .Expect("RSET")
            .Send("250 ok")
            .Expect("AUTH LOGIN")
            .Send("334 VXNlcm5hbWU6")
            .Expect("dXNlcg==")
            .Send("334 UGFzc3dvcmQ6")
            .Expect("c2VjcmV0")
            .Send("235 welcome")
            .ExpectPrefix("MAIL FROM:")
            .Send("250 ok")
            .ExpectPrefix("RCPT TO:")
            .Send("250 ok")
            .Expect("DATA")
            .Send("354 go on")
            .ReadData()
            .Send("250 queued")
            .Expect("QUIT");
    }
    // Sends one message; the error's message, or empty when it was sent.
    std::string Send(FakeServer& server) {
        // The port exists only once the server is started. Close runs even after a failure, and
        // Wait comes after it so the scripted server has finished before its errors and received
        // text are read.
        server.Start();
        smtp_.options().connection.port = server.Port();
        std::string failure;
        try {
            smtp_.Open();
            smtp_.SendMail(message_);
        } catch (const Error& e) {
            failure = e.Message();
        }
        smtp_.Close();
        server.Wait();
        return failure;
    }
    // A plain substring search over all text the server received, so any MAIL FROM line counts
    // whatever its arguments.
    static bool SentMailFrom(const FakeServer& server) {
        return server.Received().find("MAIL FROM") != std::string::npos;
    }

    SmtpClient smtp_;
    Message message_;
    std::vector<std::string> trace_;
};

}  // namespace

TEST_F(TlsSessionTest, StartTLSThenHelloAgainAndLoginOnlyInside) {
    TlsServer server(Certs().Localhost());
    PlainStart(server);
    // The server starts its side of the handshake right after the "220".
    server.Send("220 go ahead").StartTLS();
    EncryptedSession(server);
    EXPECT_EQ(Send(server), "");
    EXPECT_TRUE(server.Errors().empty());
    // The schemes are the second hello's: PLAIN was offered in clear text only.
    EXPECT_EQ(smtp_.extensions().auth_schemes, (std::vector<std::string>{"LOGIN"}));
    // The trace names the TLS session right after the handshake.
    const auto at = std::find(trace_.begin(), trace_.end(), "< 220 go ahead");
    ASSERT_NE(at, trace_.end());
    ASSERT_NE(at + 1, trace_.end());
    // rfind with position 0 is a starts-with test; only the "TLSv1." prefix is fixed, not the
    // minor version.
    EXPECT_EQ((at + 1)->rfind("TLS established: TLSv1.", 0), 0u) << *(at + 1);
    // The second EHLO must be the very next trace line, so nothing is sent between the handshake
    // and the new hello.
    EXPECT_EQ(*(at + 2), "> EHLO client.test");
}

// A server, or anyone on the way, puts replies behind the "220" to STARTTLS
// in the same packet; they must not answer the commands sent after the handshake.
TEST_F(TlsSessionTest, RepliesSentBeforeTheHandshakeAreDropped) {
    TlsServer server(Certs().Localhost());
    PlainStart(server);
    // All five replies go out in one write before the handshake. A client that read them into its
    // buffer would take the injected hello with AUTH PLAIN as its second EHLO reply and let the
    // "250 ok" and "354" answer later commands.
    server.SendRaw("220 go ahead\r\n250-injected.test\r\n250 AUTH PLAIN\r\n250 ok\r\n354 go on\r\n")
        .StartTLS();
    EncryptedSession(server);
    EXPECT_EQ(Send(server), "");
    EXPECT_TRUE(server.Errors().empty());
    EXPECT_EQ(smtp_.extensions().auth_schemes, (std::vector<std::string>{"LOGIN"}));
    const auto lines = server.ReceivedLines();
    // AUTH LOGIN proves the schemes came from the encrypted hello, not the injected one.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "AUTH LOGIN"), lines.end());
}

TEST_F(TlsSessionTest, ImplicitTLSHandshakesBeforeTheGreeting) {
    smtp_.options().security = Security::kImplicitTls;
    TlsServer server(Certs().Localhost());
    // The order is reversed from STARTTLS: the handshake comes first, then the greeting.
    server.StartTLS().Send("220 fake.test ESMTP");
    EncryptedSession(server);
    EXPECT_EQ(Send(server), "");
    EXPECT_TRUE(server.Errors().empty());
    ASSERT_GE(trace_.size(), 2u);
    // The TLS line is the first trace line, so nothing was read or sent in clear text.
    EXPECT_EQ(trace_[0].rfind("TLS established: TLSv1.", 0), 0u) << trace_[0];
    EXPECT_EQ(trace_[1], "< 220 fake.test ESMTP");
}

TEST_F(TlsSessionTest, StartTLSMissingOrRefusedEndsBeforeAnyMail) {
    {
        SCOPED_TRACE("not offered");
        TlsServer server(Certs().Localhost());
        server.Send("220 fake.test ESMTP")
            .Expect("EHLO client.test")
            .Send("250-fake.test")
            .Send("250 AUTH LOGIN")
            .Expect("QUIT");
        // The error reaches the test as a message through Send; the script still expects QUIT, and
        // no MAIL is sent.
        EXPECT_EQ(Send(server), "The server does not offer STARTTLS.");
        EXPECT_TRUE(server.Errors().empty());
    }
    {
        SCOPED_TRACE("hello refused: nothing offered");
        TlsServer server(Certs().Localhost());
        // A refused EHLO leaves no extensions at all, so STARTTLS counts as not offered; the
        // client goes straight to QUIT.
        server.Send("220 fake.test").Expect("EHLO client.test").Send("502 no").Expect("QUIT");
        EXPECT_EQ(Send(server), "The server does not offer STARTTLS.");
        EXPECT_TRUE(server.Errors().empty());
    }
    {
        SCOPED_TRACE("refused");
        TlsServer server(Certs().Localhost());
        PlainStart(server);
        // Open is called directly instead of Send because the test needs the ReplyError with its
        // code.
        server.Send("454 4.7.0 TLS not available").Expect("QUIT");
        server.Start();
        smtp_.options().connection.port = server.Port();
        try {
            smtp_.Open();
            FAIL() << "no exception";
        } catch (const ReplyError& e) {
            EXPECT_EQ(e.code(), 454);
            // The message keeps the reply text after the code, enhanced status included.
            EXPECT_EQ(e.Message(), "STARTTLS refused: 4.7.0 TLS not available");
        }
        // After the refusal the client is no longer connected, yet the script still got its QUIT.
        EXPECT_FALSE(smtp_.IsConnected());
        server.Wait();
        EXPECT_TRUE(server.Errors().empty());
        EXPECT_FALSE(SentMailFrom(server));
    }
}

TEST_F(TlsSessionTest, RefusedCertificatesEndBeforeAnyMail) {
    // Each case gives a certificate pair, the host name to connect to, whether the test authority
    // is trusted, and the verification reason expected in the error.
    struct Case {
        const char* what;
        TestCertificates::Pair pair;
        const char* host;
        bool trust_test_authority;
        const char* reason;
    };
    const Case cases[] = {
        {"authority not trusted", Certs().Localhost(), "127.0.0.1", false,
         "unable to get local issuer certificate"},
        {"another host's name", Certs().OtherHost(), "localhost", true,
         "hostname mismatch: the certificate is not valid for localhost"},
        {"expired", Certs().Expired(), "127.0.0.1", true, "certificate has expired"},
    };
    // Every case runs in both modes, six sessions; trace_ is cleared each time so the QUIT count
    // covers one session only.
    for (Security security : {Security::kStartTls, Security::kImplicitTls}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.what) +
                         (security == Security::kStartTls ? ", STARTTLS" : ", implicit"));
            trace_.clear();
            smtp_.options().security = security;
            // "localhost" is used only with the other host's certificate, so that the name check
            // fails rather than the issuer; the other cases connect by address.
            smtp_.options().connection.host = k.host;
            // When the authority is not trusted its file is not given, so the issuer of the
            // localhost certificate cannot be found.
            smtp_.options().tls.ca_file = k.trust_test_authority ? Certs().AuthorityFile() : "";
            TlsServer server(k.pair);
            // With STARTTLS the refused handshake comes after the "220"; in implicit mode it is
            // the first thing on the connection.
            if (security == Security::kStartTls) {
                PlainStart(server);
                server.Send("220 go ahead");
            }
            server.ExpectTlsRefused();
            EXPECT_EQ(Send(server),
                      std::string("TLS handshake failed: certificate verify failed (") + k.reason + ")");
            EXPECT_TRUE(server.Errors().empty());
            EXPECT_FALSE(SentMailFrom(server));
            // Nothing more after the refusal, not even QUIT.
            EXPECT_EQ(std::count(trace_.begin(), trace_.end(), "> QUIT"), 0);
        }
    }
}

TEST_F(TlsSessionTest, PlainSessionIsUnchangedAndStillLogsIn) {
    // No TLS at all: a plain FakeServer, and the greeting is followed at once by the same script
    // used inside TLS.
    smtp_.options().security = Security::kNone;
    FakeServer server;
    server.Send("220 fake.test ESMTP");
    EncryptedSession(server);  // the same dialogue, in clear text
    EXPECT_EQ(Send(server), "");
    EXPECT_TRUE(server.Errors().empty());
    // No trace line may mention TLS in a plain session.
    for (const std::string& line : trace_) EXPECT_EQ(line.find("TLS"), std::string::npos) << line;
}

// The real server refuses the login and every mail command until the
// connection is encrypted.
class RealTlsServerTest : public ::testing::TestWithParam<const char*> {};

// The parameter is the server's TLS mode, "starttls" or "implicit", and also picks the client's
// security setting below.
TEST_P(RealTlsServerTest, MessageWithAnAttachmentArrivesIntactAfterLogin) {
    const std::string mode = GetParam();
    RealSmtpServer::Options options;
    options.tls = mode;
    options.cert_file = Certs().Localhost().cert;
    options.key_file = Certs().Localhost().key;
    // With require_tls the server refuses login and mail commands in clear text, so the message
    // can only arrive over TLS.
    options.require_tls = true;
    RealSmtpServer server(options);

    std::string bytes;
    // 300000 bytes starting with zero and including values above 0x7F, so any change by encoding
    // or transfer shows in the byte comparison.
    for (unsigned i = 0; i < 300000; ++i) bytes += static_cast<char>((i * 7919u + i / 251) & 0xFF);
    // The mode is in the file name so the two instantiations write separate files.
    const std::string path = server.Folder() + "/smtpclt-tls-attachment-" + mode + ".bin";
    // The temporary stream is flushed and closed at the end of this statement, before the
    // attachment is read.
    std::ofstream(path, std::ios::binary) << bytes;

    Message message;
    message.from.SetText("alice@example.com");
    message.recipients = mime::ParseAddressList("bob@example.com");
    message.subject = "Over TLS";
    message.body.push_back("See the file.");
    message.parts.Add<Attachment>(path);

    SmtpClient smtp;
    // The name "localhost" must match the Localhost certificate for the check to pass, as the
    // name-mismatch case above shows.
    smtp.options().connection.host = "localhost";
    smtp.options().connection.port = server.Port();
    smtp.options().helo_name = "client.test";
    smtp.options().connection.read_timeout = std::chrono::milliseconds(10000);
    smtp.options().security = mode == "starttls" ? Security::kStartTls : Security::kImplicitTls;
    smtp.options().tls.ca_file = Certs().AuthorityFile();
    smtp.SetLogin(server.User(), server.Password());
    smtp.options().connection.connect_timeout = std::chrono::milliseconds(5000);
    std::vector<LoginStart> logins;
    // Collects each login the client starts; exactly one is expected, and it must be marked
    // encrypted.
    smtp.observer().on_login = [&logins](const LoginStart& login) { logins.push_back(login); };
    smtp.Open();
    EXPECT_NE(
        std::find(smtp.extensions().auth_schemes.begin(), smtp.extensions().auth_schemes.end(), "LOGIN"),
        smtp.extensions().auth_schemes.end());
    smtp.SendMail(message);
    smtp.Close();
    // The login went under TLS, and the session says so.
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_TRUE(logins[0].encrypted);

    ASSERT_TRUE(server.WaitForMessages(1));
    const ReceivedMessage m = server.Messages().at(0);
    EXPECT_EQ(m.auth_user, server.User());
    EXPECT_EQ(m.tls.rfind("TLSv1.", 0), 0u) << m.tls;
    EXPECT_EQ(m.mail_from, "alice@example.com");
    const ReceivedPart* file = m.Attachment("smtpclt-tls-attachment-" + mode + ".bin");
    ASSERT_NE(file, nullptr);
    // == inside EXPECT_TRUE keeps a failure from printing both 300000-byte payloads.
    EXPECT_TRUE(file->payload == bytes);
    if (mode == "starttls") {
        // In clear text only the first hello and STARTTLS.
        EXPECT_EQ(
            m.session.rfind("EHLO client.test\r\nSTARTTLS\r\nEHLO client.test\r\nRSET\r\nAUTH PLAIN ", 0),
            0u);
    }
}

// Runs the test once per mode.
INSTANTIATE_TEST_SUITE_P(Modes, RealTlsServerTest, ::testing::Values("starttls", "implicit"));

TEST(RealTLSServer, StartTLSRequiredButNotOffered) {
    // A default server has no TLS, so STARTTLS is never offered.
    RealSmtpServer server;  // clear text only
    SmtpClient smtp;
    smtp.options().connection.host = "127.0.0.1";
    smtp.options().connection.port = server.Port();
    smtp.options().connection.read_timeout = std::chrono::milliseconds(10000);
    smtp.options().connection.connect_timeout = std::chrono::milliseconds(5000);
    smtp.options().security = Security::kStartTls;
    try {
        smtp.Open();
        FAIL() << "no exception";
    } catch (const StartTlsUnavailableError& e) {
        EXPECT_EQ(e.Message(), "The server does not offer STARTTLS.");
    }
    EXPECT_FALSE(smtp.IsConnected());
    // No message may have reached the server; Open failed before any mail command.
    EXPECT_TRUE(server.Messages().empty());
}

}  // namespace smtpclt::smtp
