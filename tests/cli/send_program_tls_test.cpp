// smtpclt-send over TLS: --tls, --cafile and --insecure, as options and as a
// program against a real TLS server and scripted refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/UsageError.h"
#include "cli/support/ProgramRunner.h"
#include "cli/support/SendArgs.h"
#include "common/FakeServer.h"
#include "common/RealSmtpServer.h"
#include "common/TestCertificates.h"

namespace smtpclt::cli {

using smtp::Security;
using test::FakeServer;
using test::RealSmtpServer;
using test::ReceivedMessage;
using test::ReceivedPart;
using test::TestCertificates;

namespace {

// Every test takes its certificates, keys and authority file from this one shared set, so the
// server's certificate and the client's --cafile come from the same place.
const TestCertificates& Certs() { return TestCertificates::Shared(); }

std::vector<std::string> TlsArgs(int port, const std::vector<std::string>& extra) {
    return SendArgs(port, extra, "localhost", 10000);
}

// Returns the UsageError's message, or "(accepted)" when parsing succeeds, so a wrongly accepted
// command line shows up as a readable mismatch; any other exception propagates and fails the test.
std::string UsageErrorOf(const std::vector<std::string>& args) {
    try {
        ParseCommandLine(args);
    } catch (const UsageError& e) {
        return e.Message();
    }
    return "(accepted)";
}

// InsecureSendsButWarnsEachTime compares the whole of stderr with this text, so any other output
// on an insecure run fails it.
const char kInsecureWarning[] =
    "smtpclt-send: warning: --insecure: the server's certificate and name are not checked; anyone on the way "
    "can "
    "read and change this connection\n";

}  // namespace

// The default port follows the mode (none 25, starttls 587, implicit 465), and an explicit -p wins
// whether it comes before or after --tls.
TEST(CommandLineTLS, ModesAndTheirUsualPorts) {
    struct Case {
        std::vector<std::string> args;
        Security security;
        int port;
    } cases[] = {
        {{"-s", "h"}, Security::kNone, 25},
        {{"-s", "h", "--tls", "none"}, Security::kNone, 25},
        {{"-s", "h", "--tls", "starttls"}, Security::kStartTls, 587},
        {{"-s", "h", "--tls=implicit"}, Security::kImplicitTls, 465},
        {{"-s", "h", "-p", "25", "--tls", "starttls"}, Security::kStartTls, 25},
        {{"-s", "h", "--tls", "implicit", "-p", "2465"}, Security::kImplicitTls, 2465},
    };
    for (const Case& k : cases) {
        const CommandLine cl = ParseCommandLine(k.args);
        EXPECT_EQ(cl.fields.security, k.security);
        EXPECT_EQ(cl.fields.port, k.port);
        // Certificate checking stays on for every mode unless --insecure is given.
        EXPECT_TRUE(cl.fields.verify_certificate);
    }
    // --cafile and --insecure are accepted together: ca_file is kept while verify_certificate is
    // cleared.
    const CommandLine cl =
        ParseCommandLine({"-s", "h", "--tls", "starttls", "--cafile", "ca.pem", "--insecure"});
    EXPECT_EQ(cl.fields.ca_file, "ca.pem");
    EXPECT_FALSE(cl.fields.verify_certificate);
    EXPECT_TRUE(cl.insecure);

    EXPECT_EQ(UsageErrorOf({"-s", "h", "--tls", "ssl"}),
              "--tls: 'ssl' is not one of none, starttls, implicit");
    // An explicit --tls none counts the same as no --tls, so --insecure is refused either way.
    EXPECT_EQ(UsageErrorOf({"-s", "h", "--insecure"}), "--insecure needs --tls starttls or --tls implicit");
    EXPECT_EQ(UsageErrorOf({"-s", "h", "--cafile", "ca.pem"}),
              "--cafile needs --tls starttls or --tls implicit");
    EXPECT_EQ(UsageErrorOf({"-s", "h", "--tls", "none", "--insecure"}),
              "--insecure needs --tls starttls or --tls implicit");
}

TEST(SendProgramTLS, SendsInBothModesWithLoginAndTracesTheSession) {
    // Each mode runs against a real server that requires TLS; the client trusts its authority
    // through --cafile, logs in with the password from SMTPCLT_PASSWORD and attaches the authority
    // file itself.
    for (const char* mode : {"starttls", "implicit"}) {
        SCOPED_TRACE(mode);
        RealSmtpServer::Options options;
        options.tls = mode;
        options.cert_file = Certs().Localhost().cert;
        options.key_file = Certs().Localhost().key;
        options.require_tls = true;
        RealSmtpServer server(options);
        ProgramResult r =
            RunSend(TlsArgs(server.Port(), {"--tls", mode, "--cafile", Certs().AuthorityFile(), "-u",
                                            server.User(), "-a", Certs().AuthorityFile(), "--trace"}),
                    "", {"SMTPCLT_PASSWORD=" + server.Password()});
        EXPECT_EQ(r.status, 0) << r.err;
        // Prepending a newline lets the search match this text only at the start of a line,
        // including the first line of stderr.
        EXPECT_NE(("\n" + r.err).find("\nTLS established: TLSv1."), std::string::npos) << r.err;
        // The trace masks the AUTH PLAIN argument, and the next check makes sure the password
        // appears nowhere in stderr.
        EXPECT_NE(r.err.find("> AUTH PLAIN ****\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(server.Password()), std::string::npos);
        ASSERT_TRUE(server.WaitForMessages(1));
        const ReceivedMessage m = server.Messages().at(0);
        EXPECT_EQ(m.auth_user, server.User());
        EXPECT_FALSE(m.tls.empty());
        const ReceivedPart* file = m.Attachment("ca.pem");
        ASSERT_NE(file, nullptr);
        // The file is read in binary mode so the received attachment is compared byte for byte
        // with the file on disk.
        std::ifstream in(Certs().AuthorityFile(), std::ios::binary);
        EXPECT_EQ(file->payload, std::string(std::istreambuf_iterator<char>(in), {}));
    }
}

// TLS failures exit with 76; only the untrusted-authority case adds a hint line, and the expired
// certificate fails even though its authority is given.
TEST(SendProgramTLS, RefusalsExitWithOneClearLine) {
    struct Case {
        const char* what;
        std::string cert;
        std::string key;
        std::vector<std::string> extra;
        int status;
        std::string err;
    } cases[] = {
        {"authority not trusted",
         Certs().Localhost().cert,
         Certs().Localhost().key,
         {"--tls", "implicit"},
         76,
         "smtpclt-send: TLS handshake failed: certificate verify failed (unable to get local issuer "
         "certificate)\n"
         "hint: the server's certificate is not signed by a trusted authority: add its authority with "
         "--cafile FILE.\n"},
        {"expired",
         Certs().Expired().cert,
         Certs().Expired().key,
         {"--tls", "implicit", "--cafile", Certs().AuthorityFile()},
         76,
         "smtpclt-send: TLS handshake failed: certificate verify failed (certificate has expired)\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FakeServer server;
        server.Certificate(k.cert, k.key);
        server.ExpectTlsRefused();
        server.Start();
        ProgramResult r = RunSend(TlsArgs(server.Port(), k.extra));
        // Waiting for the server's script to end before checking Errors() makes sure it saw the
        // refused handshake and nothing else.
        server.Wait();
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.err, k.err);
        EXPECT_TRUE(server.Errors().empty());
    }
    {
        SCOPED_TRACE("STARTTLS not offered");
        FakeServer server;
        // The EHLO reply lists only AUTH LOGIN, so the client must send QUIT without going on to
        // MAIL FROM.
        server.Send("220 fake").ReadLine().Send("250-fake").Send("250 AUTH LOGIN").Expect("QUIT");
        server.Start();
        ProgramResult r = RunSend(TlsArgs(server.Port(), {"--tls", "starttls"}));
        server.Wait();
        EXPECT_EQ(r.status, 76);
        EXPECT_EQ(r.err, "smtpclt-send: The server does not offer STARTTLS.\n");
        EXPECT_EQ(server.Received().find("MAIL FROM"), std::string::npos);
    }
    {
        SCOPED_TRACE("CA file missing");
        // No server is started for this case, so the 66 exit has to come from the missing CA file.
        ProgramResult r =
            RunSend(TlsArgs(1, {"--tls", "starttls", "--cafile", Certs().Folder() + "/none.pem"}));
        EXPECT_EQ(r.status, 66);
    }
}

TEST(SendProgramTLS, InsecureSendsButWarnsEachTime) {
    // Two rounds show that the warning is printed on every run, not only the first.
    for (int round = 0; round < 2; ++round) {
        FakeServer server;
        server.Certificate(Certs().SelfSigned().cert, Certs().SelfSigned().key);
        // Implicit TLS means the handshake comes before the greeting; the script then expects
        // RSET, MAIL, RCPT and DATA, each answered with a success reply, and ends with QUIT.
        server.StartTLS().Send("220 fake").ReadLine().Send("250 fake").Expect("RSET").Send("250 ok");
        server.ExpectPrefix("MAIL FROM:").Send("250 ok").ExpectPrefix("RCPT TO:").Send("250 ok");
        server.Expect("DATA").Send("354 go").ReadData().Send("250 ok").Expect("QUIT");
        server.Start();
        ProgramResult r = RunSend(TlsArgs(server.Port(), {"--tls", "implicit", "--insecure"}));
        server.Wait();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, kInsecureWarning);
        EXPECT_TRUE(server.Errors().empty());
    }
}

}  // namespace smtpclt::cli
