// The TLS transport under the buffered connection, against a scripted TLS
// server on loopback with certificates made for the test.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "common/FakeServer.h"
#include "common/TestCertificates.h"
#include "common/TlsFakeServer.h"
#include "net/Connection.h"
#include "net/TlsTransport.h"

namespace smtpclt::net {

using test::FakeServer;
using test::TestCertificates;
using test::TlsServer;

namespace {

// Every test here uses the same shared certificate set.
const TestCertificates& Certs() { return TestCertificates::Shared(); }

// A client whose connection runs over a TLS transport that trusts the test
// authority; implicit: the handshake right after the connect.
struct TlsClient {
    explicit TlsClient(const FakeServer& server, const std::string& host = "127.0.0.1",
                       bool implicit_tls = true)
        : implicit(implicit_tls) {
        // The raw pointer is taken before ownership moves into the connection. It stays valid as
        // long as client does.
        auto owned = std::make_unique<TlsTransport>();
        tls = owned.get();
        client.set_transport(std::move(owned));
        // Trusting only the test authority's file. Tests that need an untrusted server clear this
        // before Open.
        tls_options.ca_file = Certs().AuthorityFile();
        client.options().host = host;
        client.options().port = server.Port();
        client.options().connect_timeout = std::chrono::milliseconds(5000);
        client.options().read_timeout = std::chrono::milliseconds(5000);  // the handshake's too
    }
    void Open() {
        client.Connect();
        // For explicit TLS the test calls StartTls itself after the server's STARTTLS reply.
        if (implicit) tls->StartTls(tls_options);
    }
    bool implicit;
    TlsOptions tls_options;
    Connection client;
    TlsTransport* tls = nullptr;  // the client's
};

// Returns the TlsError message raised by Open, or "(no TlsError)" when Open succeeds. Other
// exception types propagate to the test.
std::string FailureOf(TlsClient& c) {
    try {
        c.Open();
    } catch (const TlsError& e) {
        return e.Message();
    }
    return "(no TlsError)";
}

}  // namespace

TEST(TlsTransportTest, ImplicitTLSCarriesLinesBothWaysAndNamesItsCipher) {
    TlsServer server(Certs().Localhost());
    server.StartTLS().Send("220 hello").Expect("EHLO x").Send("250 ok").Expect("QUIT");
    server.Start();
    // A host name instead of an IP address, so the certificate is checked by name.
    TlsClient c(server, "localhost");  // checked by name, sent as SNI
    c.Open();
    ASSERT_TRUE(c.tls->tls_active());
    // rfind at position 0 only matches a prefix, so the protocol must begin with "TLSv1.".
    EXPECT_EQ(c.tls->Protocol().rfind("TLSv1.", 0), 0u) << c.tls->Protocol();
    EXPECT_FALSE(c.tls->Cipher().empty());
    EXPECT_EQ(c.client.ReadLine(), "220 hello");
    c.client.WriteLine("EHLO x");
    EXPECT_EQ(c.client.ReadLine(), "250 ok");
    c.client.WriteLine("QUIT");
    c.client.Close();
    server.Wait();
    EXPECT_EQ(server.Received(), "EHLO x\r\nQUIT\r\n");
    EXPECT_TRUE(server.Errors().empty());
}

TEST(TlsTransportTest, StartTLSOnAConnectionThatBeganInClearText) {
    TlsServer server(Certs().Localhost());
    server.Send("220 plain").Expect("STARTTLS").Send("220 go ahead").StartTLS().Expect("NOOP").Send("250 ok");
    server.Start();
    TlsClient c(server, "127.0.0.1", false);
    c.Open();
    // The transport stays clear text until StartTls is called, even though TLS is attached.
    EXPECT_FALSE(c.tls->tls_active());
    EXPECT_EQ(c.client.ReadLine(), "220 plain");
    c.client.WriteLine("STARTTLS");
    EXPECT_EQ(c.client.ReadLine(), "220 go ahead");
    c.tls->StartTls(c.tls_options);
    EXPECT_TRUE(c.tls->tls_active());
    c.client.WriteLine("NOOP");
    EXPECT_EQ(c.client.ReadLine(), "250 ok");
    c.client.Close();
    server.Wait();
    EXPECT_EQ(server.Received(), "STARTTLS\r\nNOOP\r\n");
}

// Decrypted bytes that the connection has not taken yet sit inside TLS, not in
// the socket: a wait that looked only at the socket would time out here.
TEST(TlsTransportTest, BytesHeldInsideTLSCountAsReadable) {
    TlsServer server(Certs().Localhost());
    server.StartTLS().Send("220 a greeting longer than one receive").Silent();
    server.Start();
    TlsClient c(server);
    // Receiving 4 bytes at a time leaves most of the 39-byte greeting decrypted but not yet taken
    // after the first receive.
    c.client.options().receive_size = 4;
    c.client.options().read_timeout = std::chrono::milliseconds(3000);
    c.Open();
    EXPECT_EQ(c.client.ReadLine(), "220 a greeting longer than one receive");
    // Nothing more: the silent server times the read out.
    c.client.options().read_timeout = std::chrono::milliseconds(300);
    // The server is silent after the greeting, so the read must end with ReadTimeoutError after
    // 300 ms rather than hang.
    EXPECT_THROW(c.client.ReadLine(), ReadTimeoutError);
    c.client.Close();
}

TEST(TlsTransportTest, LargeWritesWaitForTheServerToRead) {
    FakeServer::Options options;
    options.timeout_ms = 30000;  // the scripted server reads line by line, slowly
    TlsServer server(Certs().Localhost(), options);
    server.StartTLS().ReadData().Send("250 got it");
    server.Start();
    TlsClient c(server);
    c.Open();
    std::string data;
    // Each line is "line N", 70 'x' and CR LF, added until the total reaches at least 2 MiB.
    for (int i = 0; data.size() < 2 * 1024 * 1024; ++i)
        data += "line " + std::to_string(i) + std::string(70, 'x') + "\r\n";
    c.client.WriteText(data);
    c.client.WriteLine(".");
    EXPECT_EQ(c.client.ReadLine(), "250 got it");
    c.client.Close();
    server.Wait();
    ASSERT_EQ(server.Data().size(), 1u);
    // EXPECT_TRUE is used instead of EXPECT_EQ so that a mismatch does not print two megabytes of
    // data.
    EXPECT_TRUE(server.Data()[0] == data);
}

TEST(TlsTransportTest, AServerThatEndsTheConnectionEndsTheReads) {
    // Both ways of ending must look the same to the reader: the last line arrives, then
    // ConnectionClosedError, and the connection is down.
    for (bool abrupt : {false, true}) {
        SCOPED_TRACE(abrupt ? "closed without close_notify" : "closed with close_notify");
        TlsServer server(Certs().Localhost());
        server.StartTLS().Send("221 bye");
        // Closing in the script ends the TLS session without close_notify.
        if (abrupt) server.Close();
        server.Start();
        TlsClient c(server);
        c.Open();
        EXPECT_EQ(c.client.ReadLine(), "221 bye");
        EXPECT_THROW(c.client.ReadLine(), ConnectionClosedError);
        EXPECT_FALSE(c.client.IsConnected());
        c.client.Close();
    }
}

TEST(TlsTransportTest, RefusedCertificatesEndTheConnectionWithTheReason) {
    struct Case {
        const char* what;
        TestCertificates::Pair pair;
        const char* host;
        bool trust_test_authority;
        std::string message;
    };
    const std::string prefix = "TLS handshake failed: certificate verify failed (";
    // Each case pairs a certificate with the host the client checks and the exact reason expected
    // after the common prefix.
    const Case cases[] = {
        {"authority not trusted", Certs().Localhost(), "127.0.0.1", false,
         prefix + "unable to get local issuer certificate)"},
        {"signed by itself", Certs().SelfSigned(), "127.0.0.1", true, prefix + "self-signed certificate)"},
        {"another host's name", Certs().OtherHost(), "localhost", true,
         prefix + "hostname mismatch: the certificate is not valid for localhost)"},
        {"another host's address", Certs().OtherHost(), "127.0.0.1", true,
         prefix + "IP address mismatch: the certificate is not valid for 127.0.0.1)"},
        {"expired", Certs().Expired(), "127.0.0.1", true, prefix + "certificate has expired)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TlsServer server(k.pair);
        // The server only expects its handshake to be refused and reads no commands.
        server.ExpectTlsRefused();
        server.Start();
        TlsClient c(server, k.host);
        // An empty ca_file drops trust in the test authority, so its own chain cannot be verified.
        if (!k.trust_test_authority) c.tls_options.ca_file.clear();
        EXPECT_EQ(FailureOf(c), k.message);
        EXPECT_FALSE(c.client.IsConnected());
        server.Wait();
        // A refused handshake must happen before any command bytes are sent.
        EXPECT_EQ(server.Received(), "");
    }
}

TEST(TlsTransportTest, WithoutVerificationAnyCertificateIsTaken) {
    TlsServer server(Certs().SelfSigned());
    server.StartTLS().Send("220 unverified");
    server.Start();
    TlsClient c(server, "localhost");
    c.tls_options.ca_file.clear();
    // With no CA file and verification off, even a self-signed certificate presented for another
    // name is accepted.
    c.tls_options.verify_peer = false;
    c.Open();
    EXPECT_EQ(c.client.ReadLine(), "220 unverified");
    c.client.Close();
}

TEST(TlsTransportTest, SetUpFailuresAndSilentOrPlainServers) {
    {
        SCOPED_TRACE("CA file missing");
        TlsServer server(Certs().Localhost());
        server.Silent();
        server.Start();
        TlsClient c(server);
        // The bad path must be reported at set-up, before any handshake, and the message must
        // start with the quoted path.
        c.tls_options.ca_file = Certs().Folder() + "/missing.pem";
        const std::string message = FailureOf(c);
        EXPECT_EQ(
            message.rfind(
                "TLS set-up failed: cannot load the CA file \"" + Certs().Folder() + "/missing.pem\" (", 0),
            0u)
            << message;
        EXPECT_FALSE(c.client.IsConnected());
    }
    {
        SCOPED_TRACE("server silent in the handshake");
        TlsServer server(Certs().Localhost());
        server.Silent();
        server.Start();
        TlsClient c(server);
        // read_timeout also bounds the handshake, so a silent server fails after 300 ms with a
        // fixed message.
        c.client.options().read_timeout = std::chrono::milliseconds(300);
        EXPECT_EQ(FailureOf(c), "TLS handshake timed out.");
        EXPECT_FALSE(c.client.IsConnected());
    }
    {
        SCOPED_TRACE("server speaking clear text");
        // A plain server that answers in clear text must make the handshake fail rather than wait
        // for TLS.
        FakeServer server;
        server.Send("220 plain text here").Silent();
        server.Start();
        TlsClient c(server);
        const std::string message = FailureOf(c);
        // Only the prefix is checked, because the reason after it comes from the TLS library.
        EXPECT_EQ(message.rfind("TLS handshake failed: ", 0), 0u) << message;
        EXPECT_FALSE(c.client.IsConnected());
    }
}

}  // namespace smtpclt::net
