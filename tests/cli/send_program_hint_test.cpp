// smtpclt-send's hints: after the unchanged error line, one "hint: ..." line
// for the failures that have a usual remedy, each against a scripted server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/support/ProgramRunner.h"
#include "cli/support/SendArgs.h"
#include "common/FakeServer.h"
#include "common/TestCertificates.h"

namespace smtpclt::cli {

using test::FakeServer;
using test::TestCertificates;

namespace {

const TestCertificates& Certs() { return TestCertificates::Shared(); }

// ReadLine takes whatever EHLO line the client sends. The last EHLO line lets a case add one
// capability, such as STARTTLS or AUTH PLAIN, before the RSET.
FakeServer& Greet(FakeServer& s, const std::string& last_ehlo_line = "250 HELP") {
    return s.Send("220 fake").ReadLine().Send("250-fake").Send(last_ehlo_line).Expect("RSET").Send("250 ok");
}

// A scripted server on a fixed loopback port (465 for the case of that
// port); nullptr when the port is taken, so the case cannot run here.
std::unique_ptr<FakeServer> ServerOn(int port) {
    // Any runtime_error from constructing the server on that port counts as the port being
    // unavailable.
    FakeServer::Options options;
    options.port = port;
    try {
        return std::make_unique<FakeServer>(options);
    } catch (const std::runtime_error&) {
        return nullptr;
    }
}

// 127.0.0.1:25 bound and not listening, so a connect there is refused
// whatever runs on the machine; -1 when the port is taken.
class RefusingPort25 {
public:
    RefusingPort25() {
        // SOCK_CLOEXEC keeps this descriptor from being inherited by any program this process
        // executes.
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(25);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Any bind failure, such as a port already taken or one below 1024 without privileges,
        // leaves fd_ at -1, so Ready() is false and the test is skipped.
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~RefusingPort25() {
        if (fd_ >= 0) close(fd_);
    }
    RefusingPort25(const RefusingPort25&) = delete;
    RefusingPort25& operator=(const RefusingPort25&) = delete;
    bool Ready() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Each hint is a whole line with its newline, so the tests can append it to the error line and
// compare.
const char kStartTlsHint[] = "hint: the server wants an encrypted connection first: use --tls starttls.\n";
const char kPort465Hint[] = "hint: port 465 expects TLS from the first byte: use --tls implicit.\n";
const char kLoginHint[] =
    "hint: check the user name and password; some providers require an app password or OAuth (--auth "
    "xoauth2).\n";
const char kCaFileHint[] =
    "hint: the server's certificate is not signed by a trusted authority: add its authority with --cafile "
    "FILE.\n";
const char kSizeHint[] =
    "hint: the message is larger than the server's size limit: send fewer or smaller attachments.\n";

}  // namespace

TEST(SendProgramHint, ScriptedFailuresGetTheirHintAfterTheErrorLine) {
    struct Case {
        const char* what;
        std::function<void(FakeServer&)> script;
        std::vector<std::string> extra;
        int status;
        std::string err;
    } cases[] = {
        {"530 must issue STARTTLS",
         [](FakeServer& s) {
             // The session raises it as a wish for STARTTLS only when the server offers it.
             Greet(s, "250 STARTTLS")
                 .ExpectPrefix("MAIL FROM:")
                 .Send("530 5.7.0 Must issue a STARTTLS command first");
             // The session sees STARTTLS in the EHLO reply and no --tls, which is the combination
             // that earns the STARTTLS hint.
             s.Expect("QUIT");
         },
         {},
         76,
         std::string("smtpclt-send: 5.7.0 Must issue a STARTTLS command first\n") + kStartTlsHint},
        {"535 login refused",
         [](FakeServer& s) {
             // The password for this login comes from the SMTPCLT_PASSWORD the loop sets for every
             // case.
             Greet(s, "250 AUTH PLAIN").ExpectPrefix("AUTH PLAIN ").Send("535 5.7.8 Authentication failed");
             s.Expect("QUIT");
         },
         {"-u", "joe"},
         77,
         std::string("smtpclt-send: 5.7.8 Authentication failed\n") + kLoginHint},
        {"552 at the end of data",
         [](FakeServer& s) {
             Greet(s).ExpectPrefix("MAIL FROM:").Send("250 ok").ExpectPrefix("RCPT TO:").Send("250 ok");
             s.Expect("DATA").Send("354 go").ReadData().Send("552 5.3.4 Message size exceeds fixed limit");
             s.Silent();  // QUIT or not, until the client closes
         },
         {},
         76,
         std::string("smtpclt-send: 5.3.4 Message size exceeds fixed limit\n") + kSizeHint},
        {"SIZE limit below the message (RFC 1870)",
         [](FakeServer& s) { s.Send("220 fake").ReadLine().Send("250-fake").Send("250 SIZE 10").Silent(); },
         {},
         76,
         "smtpclt-send: The message is "},
        {"certificate of no trusted authority",
         [](FakeServer& s) {
             // The client is given no --cafile, so the self-signed certificate fails verification
             // and the handshake is refused.
             s.Certificate(Certs().SelfSigned().cert, Certs().SelfSigned().key);
             s.ExpectTlsRefused();
         },
         {"--tls", "implicit"},
         76,
         "smtpclt-send: TLS handshake failed: certificate verify failed (self-signed certificate)\n" +
             std::string(kCaFileHint)},
    };
    for (const Case& c : cases) {
        FakeServer s;
        c.script(s);
        s.Start();
        const ProgramResult r = RunSend(SendArgs(s.Port(), c.extra), "", {"SMTPCLT_PASSWORD=pw"});
        s.Wait();
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        // stderr must start with the error line immediately followed by its hint.
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.what << ": " << r.err;
        // The error line and the hint, nothing else.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.substr(r.err.rfind("hint: ")).back(), '\n') << c.what;
    }
    // The SIZE refusal's hint line in full.
    FakeServer s;
    // The same SIZE 10 offer again, run on its own, so that everything after the first stderr line
    // can be compared with kSizeHint exactly.
    s.Send("220 fake").ReadLine().Send("250-fake").Send("250 SIZE 10").Silent();
    s.Start();
    const ProgramResult r = RunSend(SendArgs(s.Port(), {}));
    s.Wait();
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), kSizeHint);
}

TEST(SendProgramHint, FailuresWithoutAUsualRemedyGetNoHint) {
    struct Case {
        const char* what;
        std::function<void(FakeServer&)> script;
        std::vector<std::string> extra;
    } cases[] = {
        {"550 recipient",
         [](FakeServer& s) {
             Greet(s)
                 .ExpectPrefix("MAIL FROM:")
                 .Send("250 ok")
                 .ExpectPrefix("RCPT TO:")
                 .Send("550 no such user");
             s.Expect("QUIT");
         },
         {}},
        {"530 that does not ask for STARTTLS",
         [](FakeServer& s) {
             // The 530 comes without STARTTLS in the EHLO reply, so it is not taken as a request
             // for STARTTLS.
             Greet(s).ExpectPrefix("MAIL FROM:").Send("530 5.7.0 Authentication required").Expect("QUIT");
         },
         {}},
        {"530 STARTTLS, but STARTTLS is in use",
         [](FakeServer& s) {
             // STARTTLS is already requested with --tls starttls, and the 530 answers the STARTTLS
             // command itself, so telling the user to use it would not help.
             s.Send("220 fake").ReadLine().Send("250-fake").Send("250 STARTTLS").Expect("STARTTLS");
             s.Send("530 5.7.0 Must issue a STARTTLS command first").Expect("QUIT");
         },
         {"--tls", "starttls"}},
        {"silent server on another port",
         [](FakeServer& s) { s.Send("220 fake").ReadLine().Silent(); },
         {"--read-timeout", "300"}},
        {"certificate for another name",
         [](FakeServer& s) {
             // The authority is given with --cafile, so verification fails on the name and not on
             // trust, and no --cafile hint is due.
             s.Certificate(Certs().OtherHost().cert, Certs().OtherHost().key);
             s.ExpectTlsRefused();
         },
         {"--tls", "implicit", "--cafile", Certs().AuthorityFile()}},
    };
    for (const Case& c : cases) {
        FakeServer s;
        c.script(s);
        s.Start();
        auto args = SendArgs(s.Port(), {});
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ProgramResult r = RunSend(args);
        s.Wait();
        EXPECT_NE(r.status, 0) << c.what;
        // One newline: the error line alone, with no hint line after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.find("hint:"), std::string::npos) << c.what << ": " << r.err;
    }
}

// A TLS server on 465 sends no greeting: it waits for the client's hello, or
// answers clear text with TLS bytes.
TEST(SendProgramHint, ClearTextOnPort465) {
    struct Case {
        const char* what;
        std::function<void(FakeServer&)> script;
        int status;
        std::string err;
    } cases[] = {
        {"silent", [](FakeServer& s) { s.Silent(); }, 74,
         std::string("smtpclt-send: Read Timeout\n") + kPort465Hint},
        {"TLS alert bytes",
         [](FakeServer& s) { s.SendRaw(std::string("\x15\x03\x03\x00\x02\x02\x46\r\n", 9)).Silent(); }, 76,
         ""},
    };
    for (const Case& c : cases) {
        // The 465 hint depends on the port number itself, so the server must sit on 465.
        // GTEST_SKIP ends the whole test, not just this case.
        std::unique_ptr<FakeServer> s = ServerOn(465);
        if (!s) GTEST_SKIP() << "127.0.0.1:465 is in use";
        c.script(*s);
        s->Start();
        const ProgramResult r = RunSend(SendArgs(465, {"--read-timeout", "500"}));
        s->Wait();
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err) << c.what;
        }
        // In both cases the line after the error is the 465 hint. For the alert bytes only this
        // line is checked, not the error text.
        EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), kPort465Hint) << c.what << ": " << r.err;
    }
    // With --tls implicit the time-out is the handshake's own: no such hint.
    std::unique_ptr<FakeServer> s = ServerOn(465);
    if (!s) GTEST_SKIP() << "127.0.0.1:465 is in use";
    s->Silent();
    s->Start();
    // With --tls implicit the client starts the handshake itself, so a silent server times out
    // inside the handshake.
    const ProgramResult r = RunSend(SendArgs(465, {"--read-timeout", "500", "--tls", "implicit"}));
    s->Wait();
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err.find("hint:"), std::string::npos) << r.err;
}

TEST(SendProgramHint, RefusedConnectionOnPort25) {
    RefusingPort25 port;
    if (!port.Ready()) GTEST_SKIP() << "127.0.0.1:25 is in use";
    const ProgramResult r = RunSend(SendArgs(25, {}));
    // A refused connect to port 25 gives its own status and the one hint that suggests port 587.
    EXPECT_EQ(r.status, 69) << r.err;
    EXPECT_EQ(r.err,
              "smtpclt-send: Socket Error # 10061; Connection refused.\n"
              "hint: many networks block port 25: try -p 587 with --tls starttls.\n");
}

}  // namespace smtpclt::cli
