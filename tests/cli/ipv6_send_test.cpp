// smtpclt-send over IPv6: the server given as an IPv6 literal, with and
// without brackets, reaches a server listening on ::1 only.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/UsageError.h"
#include "cli/support/ProgramRunner.h"
#include "common/FakeServer.h"

namespace smtpclt::cli {

using test::FakeServer;

namespace {

// Binds a fresh IPv6 socket to ::1 with port 0 left by the zero-initialized address; it returns
// false if either socket or bind fails, and closes the socket either way.
bool Ipv6LoopbackUsable() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool usable = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return usable;
}

}  // namespace

TEST(SendProgramIpv6, ServerGivenAsIpv6LiteralWithOrWithoutBrackets) {
    // Skipping instead of failing keeps hosts without IPv6 loopback from reporting the send tests
    // as broken.
    if (!Ipv6LoopbackUsable()) GTEST_SKIP() << "::1 is not usable on this machine (ip -6 addr show lo)";
    // Each spelling of the host gets its own FakeServer, so one pass's scripted exchange cannot
    // leak into the next.
    for (const std::string host : {"[::1]", "::1"}) {
        // The server listens on ::1 only, so the pass succeeds only if the client connects over
        // IPv6.
        FakeServer s(FakeServer::Options{"::1", 5000});
        // The exchange is scripted in the order the client speaks: Expect checks a client line,
        // while ReadLine takes one without checking it.
        s.Send("220 fake").ReadLine().Send("250 fake").Expect("RSET").Send("250 ok");
        s.Expect("MAIL FROM:<alice@example.com>")
            .Send("250 ok")
            .Expect("RCPT TO:<bob@example.com>")
            .Send("250 ok");
        s.Expect("DATA").Send("354 go").ReadData().Send("250 ok").Expect("QUIT");
        s.Start();
        ProgramResult r = RunSend({"-s", host, "-p", std::to_string(s.Port()), "-f", "alice@example.com",
                                   "-t", "bob@example.com", "-S", "Hi", "--body", "Hello", "--read-timeout",
                                   "5000", "--timeout", "5000"});
        // Waiting for the server first means Errors and Received are complete before they are
        // checked.
        s.Wait();
        EXPECT_EQ(r.status, 0) << host << ": " << r.err;
        EXPECT_EQ(r.err, "") << host;
        EXPECT_TRUE(s.Errors().empty()) << host;
        EXPECT_NE(s.Received().find("Hello"), std::string::npos) << host;
    }
}

TEST(SendProgramIpv6, RefusedOnIpv6KeepsTheSocketErrorText) {
    if (!Ipv6LoopbackUsable()) GTEST_SKIP() << "::1 is not usable on this machine (ip -6 addr show lo)";
    // A port of ::1 nothing listens on: bound, never listening.
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // With port 0 the kernel picks a free port at bind, and since listen is never called, a
    // connect to it is refused.
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // getsockname reads back the port the kernel chose, and ntohs turns it from network byte order
    // into the number passed to -p.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // The socket stays bound until after the run, so no other process can take the port and listen
    // on it meanwhile.
    ProgramResult r = RunSend({"-s", "[::1]", "-p", std::to_string(ntohs(a.sin6_port)), "-f",
                               "alice@example.com", "-t", "bob@example.com", "--body", "x"});
    ::close(fd);
    EXPECT_EQ(r.status, 69) << r.err;
    // rfind with position 0 is a prefix test, so the error must start with this text and may carry
    // more after it.
    EXPECT_EQ(r.err.rfind("smtpclt-send: Socket Error # 10061; Connection refused.", 0), 0u) << r.err;
}

TEST(CommandLineIpv6, ServerHostDropsTheBracketsOfAnIpv6Address) {
    struct Case {
        const char* value;
        const char* host;
    } hosts[] = {
        {"::1", "::1"},
        {"[::1]", "::1"},
        {"[2001:db8::25]", "2001:db8::25"},
        {"mail.test", "mail.test"},
        {"127.0.0.1", "127.0.0.1"},
    };
    for (const auto& c : hosts) {
        const CommandLine cl =
            ParseCommandLine({"-s", c.value, "-f", "a@x.test", "-t", "b@x.test", "--body", "x"});
        EXPECT_EQ(cl.fields.host, c.host) << c.value;
    }
    // Brackets are accepted only around an IPv6 address, whole and not nested, so each of these
    // values must raise UsageError.
    for (const char* wrong : {"[::1", "[mail.test]", "[127.0.0.1]", "[]", "[[::1]]"}) {
        try {
            ParseCommandLine({"-s", wrong, "-f", "a@x.test", "-t", "b@x.test", "--body", "x"});
            // This is reached only if ParseCommandLine returns instead of throwing.
            FAIL() << "accepted " << wrong;
        } catch (const UsageError& e) {
            EXPECT_EQ(e.Message(), std::string("-s: '") + wrong + "' is not an IPv6 address in brackets");
        }
    }
}

}  // namespace smtpclt::cli
