// The TLS transport under the buffered connection, against a scripted TLS
// server on loopback with certificates made for the test.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/FakeServer.h"
#include "common/TestCertificates.h"
#include "common/TlsFakeServer.h"
#include "net/TcpClient.h"
#include "net/TlsTransport.h"

namespace smtpclt::net {

using test::FakeServer;
using test::TestCertificates;
using test::TlsServer;

namespace {

const TestCertificates& Certs() { return TestCertificates::Shared(); }

// A client whose connection runs over a TLS handler that trusts the test authority.
struct TlsClient {
    explicit TlsClient(const FakeServer& server, const std::string& host = "127.0.0.1",
                       bool implicit = true) {
        auto handler = std::make_unique<TlsTransport>();
        tls = handler.get();
        tls->implicit_tls = implicit;
        tls->tls_options.ca_file = Certs().AuthorityFile();
        tls->handshake_timeout = 5000;
        client.SetTransport(std::move(handler));
        client.host = host;
        client.port = server.Port();
        client.read_timeout = 5000;
    }
    TcpClient client;
    TlsTransport* tls = nullptr;
};

std::string FailureOf(TlsClient& c) {
    try {
        c.client.OpenConnection(5000);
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
    TlsClient c(server, "localhost");  // checked by name, sent as SNI
    c.client.OpenConnection(5000);
    ASSERT_TRUE(c.tls->TLSActive());
    EXPECT_EQ(c.tls->Protocol().rfind("TLSv1.", 0), 0u) << c.tls->Protocol();
    EXPECT_FALSE(c.tls->Cipher().empty());
    EXPECT_EQ(c.client.ReadLine(), "220 hello");
    c.client.WriteLine("EHLO x");
    EXPECT_EQ(c.client.ReadLine(), "250 ok");
    c.client.WriteLine("QUIT");
    c.client.CloseConnection();
    server.Wait();
    EXPECT_EQ(server.Received(), "EHLO x\r\nQUIT\r\n");
    EXPECT_TRUE(server.Errors().empty());
}

TEST(TlsTransportTest, StartTLSOnAConnectionThatBeganInClearText) {
    TlsServer server(Certs().Localhost());
    server.Send("220 plain").Expect("STARTTLS").Send("220 go ahead").StartTLS().Expect("NOOP").Send("250 ok");
    server.Start();
    TlsClient c(server, "127.0.0.1", false);
    c.client.OpenConnection(5000);
    EXPECT_FALSE(c.tls->TLSActive());
    EXPECT_EQ(c.client.ReadLine(), "220 plain");
    c.client.WriteLine("STARTTLS");
    EXPECT_EQ(c.client.ReadLine(), "220 go ahead");
    c.tls->StartTLS();
    EXPECT_TRUE(c.tls->TLSActive());
    c.client.WriteLine("NOOP");
    EXPECT_EQ(c.client.ReadLine(), "250 ok");
    c.client.CloseConnection();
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
    c.client.recv_buffer_size = 4;
    c.client.read_timeout = 3000;
    c.client.OpenConnection(5000);
    EXPECT_EQ(c.client.ReadLine(), "220 a greeting longer than one receive");
    // Nothing more: the silent server times the read out.
    c.client.read_timeout = 300;
    EXPECT_THROW(c.client.ReadLine(), ReadTimeoutError);
    c.client.CloseConnection();
}

TEST(TlsTransportTest, LargeWritesWaitForTheServerToRead) {
    FakeServer::Options options;
    options.timeout_ms = 30000;  // the scripted server reads line by line, slowly
    TlsServer server(Certs().Localhost(), options);
    server.StartTLS().ReadData().Send("250 got it");
    server.Start();
    TlsClient c(server);
    c.client.OpenConnection(5000);
    std::string data;
    for (int i = 0; data.size() < 2 * 1024 * 1024; ++i)
        data += "line " + std::to_string(i) + std::string(70, 'x') + "\r\n";
    c.client.WriteText(data);
    c.client.WriteLine(".");
    EXPECT_EQ(c.client.ReadLine(), "250 got it");
    c.client.CloseConnection();
    server.Wait();
    ASSERT_EQ(server.Data().size(), 1u);
    EXPECT_TRUE(server.Data()[0] == data);
}

TEST(TlsTransportTest, AServerThatEndsTheConnectionEndsTheReads) {
    for (bool abrupt : {false, true}) {
        SCOPED_TRACE(abrupt ? "closed without close_notify" : "closed with close_notify");
        TlsServer server(Certs().Localhost());
        server.StartTLS().Send("221 bye");
        if (abrupt) server.Close();
        server.Start();
        TlsClient c(server);
        c.client.OpenConnection(5000);
        EXPECT_EQ(c.client.ReadLine(), "221 bye");
        EXPECT_THROW(c.client.ReadLine(), ConnectionClosedError);
        EXPECT_FALSE(c.client.IsConnected());
        c.client.CloseConnection();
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
        server.ExpectTLSRefused();
        server.Start();
        TlsClient c(server, k.host);
        if (!k.trust_test_authority) c.tls->tls_options.ca_file.clear();
        EXPECT_EQ(FailureOf(c), k.message);
        EXPECT_FALSE(c.client.IsConnected());
        server.Wait();
        EXPECT_EQ(server.Received(), "");
    }
}

TEST(TlsTransportTest, WithoutVerificationAnyCertificateIsTaken) {
    TlsServer server(Certs().SelfSigned());
    server.StartTLS().Send("220 unverified");
    server.Start();
    TlsClient c(server, "localhost");
    c.tls->tls_options.ca_file.clear();
    c.tls->tls_options.verify_peer = false;
    c.client.OpenConnection(5000);
    EXPECT_EQ(c.client.ReadLine(), "220 unverified");
    c.client.CloseConnection();
}

TEST(TlsTransportTest, SetUpFailuresAndSilentOrPlainServers) {
    {
        SCOPED_TRACE("CA file missing");
        TlsServer server(Certs().Localhost());
        server.Silent();
        server.Start();
        TlsClient c(server);
        c.tls->tls_options.ca_file = Certs().Folder() + "/missing.pem";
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
        c.tls->handshake_timeout = 300;
        EXPECT_EQ(FailureOf(c), "TLS handshake timed out.");
        EXPECT_FALSE(c.client.IsConnected());
    }
    {
        SCOPED_TRACE("server speaking clear text");
        FakeServer server;
        server.Send("220 plain text here").Silent();
        server.Start();
        TlsClient c(server);
        const std::string message = FailureOf(c);
        EXPECT_EQ(message.rfind("TLS handshake failed: ", 0), 0u) << message;
        EXPECT_FALSE(c.client.IsConnected());
    }
}

}  // namespace smtpclt::net
