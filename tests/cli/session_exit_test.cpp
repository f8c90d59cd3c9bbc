// smtpclt-send's exit status, error line and hint where the session decides
// them: an address refused before any connection (64), a 421 in a group or
// one by one (75), a refusal judged by its stage and codes rather than its
// words, and a malformed or early reply (76).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "cli/support/ProgramRunner.h"
#include "cli/support/SendArgs.h"
#include "common/FakeServer.h"

namespace smtpclt::cli {

using test::FakeServer;

namespace {

// The hint after a 552 refusal of a recipient; the quota case expects it right after the error
// line, as the whole of standard error.
const char kFullHint[] =
    "hint: the recipient's mailbox is full: try again later, or write to another address of theirs.\n";

// Sends the greeting, reads whatever line comes next (the EHLO), and answers with a two-line EHLO
// reply whose last line a case can set, for example to offer PIPELINING. It returns the server so
// the caller's chain goes on.
FakeServer& Greet(FakeServer& s, const std::string& last_ehlo_line = "250 HELP") {
    return s.Send("220 fake").ReadLine().Send("250-fake").Send(last_ehlo_line);
}

// A loopback port that listens but is never served: whether the program
// connected shows in its queue.
class ListeningPort {
public:
    ListeningPort() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 4) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port_ = ntohs(a.sin_port);
        // Non-blocking, so Connected asks the queue without waiting: accept fails at once when
        // nobody came.
        fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~ListeningPort() { close(fd_); }
    ListeningPort(const ListeningPort&) = delete;
    ListeningPort& operator=(const ListeningPort&) = delete;
    int port() const { return port_; }
    // Takes one pending connection off the listen queue and closes it. The result is true only
    // when the program reached the port, though nothing ever answered it.
    bool Connected() {
        const int client = accept(fd_, nullptr, nullptr);
        if (client < 0) return false;
        close(client);
        return true;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace

// Each case gives one address option whose address must not pass. The program must exit 64 with a
// single "Invalid" line, free of control bytes, and must never connect.
TEST(SessionExit, AddressesThatChangeUnderConversionExit64BeforeAnyConnection) {
    const std::vector<std::string> cases[] = {
        {"-t",
         "b@y."
         "test\xEF\xBC\x9E\xE3\x80\x80NOTIFY\xEF\xBC\x9DNEVER\xE3\x80\x80ORCPT\xEF\xBC\x9Drfc822\xEF\xBC\x9B"
         "b"},
        {"-f", "a@x.test\xEF\xBC\x9E\xE3\x80\x80RET\xEF\xBC\x9DHDRS"},
        {"-t", "b@y.test>NOTIFY=SUCCESS"},
        {"-b",
         "b@y.test\xEF\xBC\xA0"
         "evil.test"},
        {"-c", "b@xn--zz.test"},
        {"-t", "b\xC2\x85@y.test"},
    };
    for (const auto& extra : cases) {
        SCOPED_TRACE(extra[1]);
        ListeningPort port;
        ASSERT_NE(port.port(), 0);
        const ProgramResult r = RunSend(SendArgs(port.port(), extra));
        EXPECT_EQ(r.status, 64) << r.err;
        // rfind at position 0 checks that the error line starts with the prefix.
        EXPECT_EQ(r.err.rfind("smtpclt-send: Invalid ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        for (char c : r.err) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << r.err;
        EXPECT_FALSE(port.Connected());
        // The dry run shows what a send would do: the same refusal.
        std::vector<std::string> dry = {"--dry-run", "-f", "a@x.test", "-t", "b@y.test", "--body", "x"};
        // The dry run gets a valid sender and recipient first, then the case's option, so the
        // expected 64 has to come from the case's address.
        dry.insert(dry.end(), extra.begin(), extra.end());
        const ProgramResult d = RunSend(dry);
        EXPECT_EQ(d.status, 64) << d.err;
        // Standard output stays empty: the refusal comes before anything of the message is shown.
        EXPECT_EQ(d.out, "");
    }
}

// Each case scripts the server up to the reply under test. Both the exit status and the whole of
// standard error must match exactly, so the error line and any hint are checked together.
TEST(SessionExit, StageAndCodesDecideStatusAndHint) {
    struct Case {
        const char* what;
        std::function<void(FakeServer&)> script;
        int status;
        std::string err;  // the whole of standard error
    } cases[] = {
        {"421 in a pipelined group",
         [](FakeServer& s) {
             // With PIPELINING offered, MAIL, RCPT and DATA arrive as one group before any reply.
             // The 250 answers MAIL, and the 421 answers RCPT in the middle of the group.
             Greet(s, "250 PIPELINING")
                 .Expect("RSET")
                 .ExpectPrefix("MAIL")
                 .ExpectPrefix("RCPT")
                 .Expect("DATA");
             s.Send("250 ok").Send("421 4.3.2 shutting down");
         },
         75, "smtpclt-send: 4.3.2 shutting down\n"},
        {"421 one by one",
         [](FakeServer& s) {
             // Without PIPELINING the 421 answers MAIL itself, and the status is still 75.
             Greet(s).Expect("RSET").Send("250 ok").ExpectPrefix("MAIL").Send("421 4.3.2 shutting down");
         },
         75, "smtpclt-send: 4.3.2 shutting down\n"},
        {"535 to RCPT is no refused login",
         [](FakeServer& s) {
             Greet(s).Expect("RSET").Send("250 ok").ExpectPrefix("MAIL").Send("250 ok");
             // At the RCPT stage a 535 counts as a refused recipient (76, recipient named), not as
             // a refused login.
             s.ExpectPrefix("RCPT").Send("535 5.7.8 relaying denied").Expect("QUIT");
         },
         76, "smtpclt-send: 5.7.8 relaying denied (recipient bob@example.com)\n"},
        {"552 over quota to RCPT",
         [](FakeServer& s) {
             Greet(s).Expect("RSET").Send("250 ok").ExpectPrefix("MAIL").Send("250 ok");
             // The hint is chosen by the code 552 at RCPT: the words "over quota" carry no
             // enhanced code and appear in the error as sent.
             s.ExpectPrefix("RCPT").Send("552 over quota").Expect("QUIT");
         },
         76, std::string("smtpclt-send: over quota (recipient bob@example.com)\n") + kFullHint},
        {"250 with 354",
         [](FakeServer& s) {
             Greet(s).Expect("RSET").Send("250 ok").ExpectPrefix("MAIL").Send("250 ok");
             // SendRaw puts the 354 and an unasked 250 in one write, so the 250 arrives before the
             // message text is sent. Silent leaves the rest of the session unscripted.
             s.ExpectPrefix("RCPT")
                 .Send("250 ok")
                 .Expect("DATA")
                 .SendRaw("354 go\r\n250 queued\r\n")
                 .Silent();
         },
         76,
         "smtpclt-send: The server sent a reply before the command it answers was sent: \"250 queued\"\n"},
        {"250<TAB>ok", [](FakeServer& s) { Greet(s).Expect("RSET").Send("250\tok").Silent(); }, 76,
         "smtpclt-send: Malformed reply from the server: \"250\\x09ok\"\n"},
    };
    for (const Case& c : cases) {
        FakeServer s;
        c.script(s);
        s.Start();
        const ProgramResult r = RunSend(SendArgs(s.Port()));
        s.Wait();
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

}  // namespace smtpclt::cli
