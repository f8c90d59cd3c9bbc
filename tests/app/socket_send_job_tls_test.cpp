// The window's send job over TLS: its abortable handler speaks TLS, and an
// abort ends a wait in the handshake or for a reply inside TLS.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "app/SocketSendJob.h"
#include "common/FakeServer.h"
#include "common/TestCertificates.h"

namespace smtpclt::app {

using smtp::Security;
using test::FakeServer;
using test::TestCertificates;

namespace {

using namespace std::chrono_literals;

// Each test takes the certificates from one shared set, so the authority file the client trusts is
// the one that signed the localhost certificate the server presents, and verification passes
// unless a test clears `ca_file`.
const TestCertificates& Certs() { return TestCertificates::Shared(); }

SendRequest Fields(int port) {
    SendRequest f;
    f.host = "127.0.0.1";
    f.port = port;
    f.helo_name = "client.test";
    f.from = "ann@example.com";
    f.to = "bob@example.org";
    f.subject = "Hi";
    f.body = "Hello";
    // With implicit TLS the client starts the handshake as soon as it connects and reads the
    // greeting only inside TLS, so every fake server here must call `StartTLS()` before its first
    // `Send`.
    f.security = Security::kImplicitTls;
    f.ca_file = Certs().AuthorityFile();
    return f;
}

const StatusTimeSource kTime = [] { return std::string("T"); };

// The status line of a send that reached its guarded part.
std::optional<std::string> StatusOf(const SendJobResult& result) {
    // An empty outcome means the send never reached its guarded part; `EXPECT_EQ` against a string
    // then fails and prints nullopt, not an empty status.
    if (!result.outcome) return std::nullopt;
    return result.outcome->status_text;
}

}  // namespace

TEST(SocketSendJobTLS, SendsOverTLS) {
    FakeServer server;
    server.Certificate(Certs().Localhost().cert, Certs().Localhost().key);
    server.StartTLS().Send("220 fake").ReadLine().Send("250 ok").Expect("RSET").Send("250 ok");
    server.ExpectPrefix("MAIL FROM:").Send("250 ok").ExpectPrefix("RCPT TO:").Send("250 ok");
    server.Expect("DATA").Send("354 go on").ReadData().Send("250 queued").Expect("QUIT");
    server.Start();
    auto job = NewSocketSendJob();
    SendProgress progress;
    SendJobResult result = job->Run(Fields(server.Port()), kTime, progress);
    server.Wait();
    EXPECT_EQ(StatusOf(result), "T : Message Sent!");
    EXPECT_EQ(result.error, "");
    // The fake server records each step of its script that the client broke, so an empty list
    // means the whole TLS exchange went as scripted.
    EXPECT_TRUE(server.Errors().empty());
}

TEST(SocketSendJobTLS, RefusedCertificateIsTheStatusText) {
    FakeServer server;
    server.Certificate(Certs().Localhost().cert, Certs().Localhost().key);
    server.ExpectTlsRefused();
    server.Start();
    SendRequest f = Fields(server.Port());
    // Without the authority file the client cannot verify the localhost certificate, so the
    // handshake fails on its side. The test expects this failure as the status text in the
    // outcome, not as a thrown error.
    f.ca_file.clear();
    auto job = NewSocketSendJob();
    SendProgress progress;
    SendJobResult result = job->Run(f, kTime, progress);
    server.Wait();
    EXPECT_EQ(StatusOf(result),
              "T : TLS handshake failed: certificate verify failed (unable to get local issuer certificate)");
}

TEST(SocketSendJobTLS, AbortEndsAWaitInTheHandshakeOrInsideTLS) {
    // With false, the server never starts TLS, so the client sits in its handshake waiting for the
    // server's reply. With true, the handshake completes and the client waits inside TLS for a
    // greeting that never comes.
    for (bool handshaken : {false, true}) {
        SCOPED_TRACE(handshaken ? "waiting for the greeting inside TLS" : "waiting in the handshake");
        FakeServer server;
        server.Certificate(Certs().Localhost().cert, Certs().Localhost().key);
        if (handshaken) server.StartTLS();
        server.Silent(10000);
        server.Start();
        auto job = NewSocketSendJob();
        SendProgress progress;
        const SendRequest f = Fields(server.Port());
        auto run = std::async(std::launch::async, [&] { return job->Run(f, kTime, progress); });
        // Blocked: past the handshake, when there is one, and no result within a while.
        for (int i = 0; i < 500 && server.Transcript().find("(silent)") == std::string::npos; ++i)
            std::this_thread::sleep_for(10ms);
        // This check runs after the loop has waited up to 500 × 10 ms for the transcript to show
        // the server went silent. The send must then still be blocked, not finished early by an
        // error.
        ASSERT_EQ(run.wait_for(300ms), std::future_status::timeout);
        job->Abort();
        ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
        // In both cases an aborted send ends with the same status line rather than an exception,
        // so `run.get()` returns normally.
        EXPECT_EQ(StatusOf(run.get()), "T : Disconnected.");
        server.Wait();
    }
}

}  // namespace smtpclt::app
