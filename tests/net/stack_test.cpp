/*
 * These tests cover the socket layer: mapping platform errno values and getaddrinfo codes onto
 * numbered socket errors and their texts, resolving names through Resolver, and PosixSocketApi
 * calls on real descriptors. FakeResolver answers from its hosts map and records in asked every
 * name that reaches its lookup, which lets tests prove that literals bypass the lookup.
 * LookingUpSystemResolver exposes SystemResolver's protected LookUp, so the system lookup can be
 * tested without Resolve's shortcuts. Tests that open real sockets close them themselves and skip
 * when the machine lacks the descriptors or IPv6 loopback they need.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "net/PosixSocketApi.h"
#include "net/SocketErrors.h"
#include "net/SystemResolver.h"
#include "net/support/FakeResolver.h"
#include "net/support/LoopbackListener.h"

namespace smtpclt::net {

// SocketErrorParts gives the head "Socket Error # N" and the table text, kept exactly, trailing
// blank included. Numbers with no text, outside the table or given as raw errno values get an
// empty text. For example, 10061 gives "Socket Error # 10061; Connection refused.", while 11004
// gives just its head.
TEST(SocketErrorText, NumberAndTheTableTextAsParts) {
    struct Case {
        int number;
        const char* text;
    } cases[] = {
        {10061, "Connection refused."},
        {10060, "Connection timed out."},
        {10054, "Connection reset by peer."},
        {10058, "Cannot send or receive after socket is closed."},
        {10035, "Operation would block. "},  // ends in a blank
        {10066, "Directory not empty"},      // no full stop
        {11001, "Host not found."},
        {11004, ""},  // number without text
        {12345, ""},  // outside the table
        {22, ""},     // an errno the table does not know keeps its own number
    };
    for (const auto& c : cases) {
        // The cast lets numbers that no enumerator may name, such as 12345 or 22, reach the text
        // functions.
        const auto code = static_cast<SocketErrorCode>(c.number);
        const std::string head = "Socket Error # " + std::to_string(c.number);
        EXPECT_EQ(SocketErrorParts(code), (std::vector<std::string>{head, c.text})) << c.number;
        // On one line the text follows "; ", and nothing when there is none.
        EXPECT_EQ(SocketErrorMessage(code), *c.text ? head + "; " + c.text : head) << c.number;
        // A SocketError's message is the same one-line text SocketErrorMessage builds.
        EXPECT_EQ(SocketError(code).Message(), SocketErrorMessage(code)) << c.number;
    }
}

// Several platform codes can share one number: EPIPE and ESHUTDOWN both give 10058. Resolver codes
// map onto 11001 to 11004.
TEST(SocketErrorText, PlatformCodesMapOntoTheStackNumbers) {
    struct Case {
        int code;
        int number;
    } errnos[] = {
        {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},    {ECONNRESET, 10054},    {EPIPE, 10058},
        {ESHUTDOWN, 10058},    {ECONNABORTED, 10053}, {EADDRINUSE, 10048},    {EHOSTUNREACH, 10065},
        {ENETUNREACH, 10051},  {EBADF, 10009},        {ENOTSOCK, 10038},      {EINTR, 10004},
        {EAGAIN, 10035},       {EINPROGRESS, 10036},  {EADDRNOTAVAIL, 10049}, {EMFILE, 10024},
        {ENOBUFS, 10055},      {ENOTCONN, 10057},     {EISCONN, 10056},       {ENOTEMPTY, 10066},
    };
    for (const auto& c : errnos)
        EXPECT_EQ(SocketErrorNumber(SocketErrorFromErrno(c.code)), c.number) << c.code;

    EXPECT_EQ(SocketErrorNumber(SocketErrorFromResolverCode(EAI_NONAME)), 11001);
    EXPECT_EQ(SocketErrorNumber(SocketErrorFromResolverCode(EAI_AGAIN)), 11002);
    EXPECT_EQ(SocketErrorNumber(SocketErrorFromResolverCode(EAI_FAIL)), 11003);
    EXPECT_EQ(SocketErrorNumber(SocketErrorFromResolverCode(EAI_NODATA)), 11004);
    EXPECT_EQ(SocketErrorNumber(SocketErrorFromResolverCode(EAI_OVERFLOW)),
              11003);  // anything else: no recovery
}

class StackTest : public ::testing::Test {
protected:
    PosixSocketApi stack_;
};

TEST_F(StackTest, DottedAddresses) {
    for (const char* yes : {"127.0.0.1", "0.0.0.0", "255.255.255.255", "10.0.0.01"})
        EXPECT_TRUE(SocketApi::IsDottedAddress(yes)) << yes;
    for (const char* no :
         {"256.1.1.1", "1.2.3", "1.2.3.4.5", "a.b.c.d", "", "1..2.3", "-1.2.3.4", "mail.test"})
        EXPECT_FALSE(SocketApi::IsDottedAddress(no)) << no;
}

// Resolve answers IPv4 and IPv6 literals, bracketed IPv6 and "localhost" in any case directly,
// each with port 0.
TEST(Resolver, AddressLiteralsAndLocalhostNeverReachTheLookUp) {
    FakeResolver fake;
    fake.hosts["mail.test"] = {"::1", "127.0.0.2"};
    struct Case {
        const char* host;
        SocketAddress address;
    } literals[] = {
        {"localhost", {kPfInet, "127.0.0.1", 0}},
        {"LocalHost", {kPfInet, "127.0.0.1", 0}},
        {"127.0.0.1", {kPfInet, "127.0.0.1", 0}},
        {"255.255.255.255", {kPfInet, "255.255.255.255", 0}},
        {"::1", {kPfInet6, "::1", 0}},
        {"[::1]", {kPfInet6, "::1", 0}},
        {"[2001:db8::25]", {kPfInet6, "2001:db8::25", 0}},
        {"::ffff:127.0.0.1", {kPfInet6, "::ffff:127.0.0.1", 0}},
    };
    for (const auto& c : literals) {
        // The expected value is false only for the two localhost spellings. Localhost is answered
        // without a lookup, yet it is not an address literal.
        EXPECT_EQ(Resolver::IsAddressLiteral(c.host), c.address.ip != "127.0.0.1" || c.host[0] == '1')
            << c.host;
        EXPECT_EQ(fake.Resolve(c.host), std::vector<SocketAddress>{c.address}) << c.host;
    }
    // An empty asked list proves that no case above reached the lookup.
    EXPECT_TRUE(fake.asked.empty());

    // Names keep the resolver's order, both families.
    EXPECT_EQ(fake.Resolve("mail.test"),
              (std::vector<SocketAddress>{{kPfInet6, "::1", 0}, {kPfInet, "127.0.0.2", 0}}));
    // Malformed literals go to the lookup as names, and since hosts has no entry for them, the
    // lookup throws SocketError.
    for (const char* not_literal : {"256.1.1.1", "1.2.3", "[::1", "::1]", "[]", ":::1"}) {
        EXPECT_FALSE(Resolver::IsAddressLiteral(not_literal)) << not_literal;
        EXPECT_THROW(fake.Resolve(not_literal), SocketError) << not_literal;
    }
    // "[]" was asked as "" because full brackets are stripped before the lookup, while "[::1" and
    // "::1]" pass unchanged since each has only one bracket.
    EXPECT_EQ(fake.asked,
              (std::vector<std::string>{"mail.test", "256.1.1.1", "1.2.3", "[::1", "::1]", "", ":::1"}));
    EXPECT_EQ(Resolver::BareHost("[::1]"), "::1");
    EXPECT_EQ(Resolver::BareHost("mail.test"), "mail.test");
}

// failure_for chooses the error raised for a name missing from hosts. A name that is present but
// has no addresses always gives 11004, whatever failure_for is.
TEST(Resolver, FailuresRaiseTheirNumbers) {
    FakeResolver fake;
    fake.hosts["empty.test"] = {};
    struct Case {
        const char* host;
        SocketErrorCode failure_for;
        std::string message;
    } cases[] = {
        {"nowhere.test", SocketErrorCode::kHostNotFound, "Socket Error # 11001; Host not found."},
        {"nowhere.test", SocketErrorCode::kNoData, "Socket Error # 11004"},
        {"nowhere.test", SocketErrorCode::kTryAgain, "Socket Error # 11002"},
        // A lookup that gives no address at all has no data.
        {"empty.test", SocketErrorCode::kHostNotFound, "Socket Error # 11004"},
    };
    for (const auto& c : cases) {
        fake.failure_for = c.failure_for;
        try {
            fake.Resolve(c.host);
            FAIL() << "no exception for " << c.host;
        } catch (const SocketError& e) {
            EXPECT_EQ(e.Message(), c.message) << c.host;
        }
    }
}

// The system's lookup, without the shortcuts of Resolve.
class LookingUpSystemResolver : public SystemResolver {
public:
    using SystemResolver::LookUp;
};

TEST(SystemResolver, NeedsNoNetworkForNamesInTheHostsFile) {
    // "localhost" is answered from /etc/hosts; no DNS query is made.
    LookingUpSystemResolver resolver;
    const std::vector<SocketAddress> found = resolver.LookUp("localhost");
    EXPECT_NE(std::find(found.begin(), found.end(), SocketAddress{kPfInet, "127.0.0.1", 0}), found.end());
    // Names that cannot be host names are not found without asking the system.
    const std::string too_long_label(64, 'a');
    for (const std::string& name :
         {std::string("local\0host", 10), std::string("mail..test"), std::string("no such.test"),
          std::string("."), too_long_label + ".test"}) {
        try {
            resolver.LookUp(name);
            FAIL() << "found " << name;
        } catch (const SocketError& e) {
            EXPECT_EQ(e.code(), SocketErrorCode::kHostNotFound) << name;
        }
    }
}

// CheckSocketResult returns false for any non-negative result, whatever the last error. For -1, it
// returns true when the last error is in the given list and otherwise throws SocketError with that
// error.
TEST_F(StackTest, CheckSocketResult) {
    SocketApi::SetLastSocketError(SocketErrorCode::kConnectionRefused);
    EXPECT_FALSE(stack_.CheckSocketResult(0));
    EXPECT_FALSE(stack_.CheckSocketResult(42));

    SocketApi::SetLastSocketError(SocketErrorCode::kAddressInUse);
    EXPECT_TRUE(stack_.CheckSocketResult(-1, {SocketErrorCode::kAddressInUse}));

    SocketApi::SetLastSocketError(SocketErrorCode::kConnectionRefused);
    try {
        stack_.CheckSocketResult(-1, {SocketErrorCode::kAddressInUse});
        FAIL() << "no exception";
    } catch (const SocketError& e) {
        EXPECT_EQ(SocketErrorNumber(e.code()), 10061);
        EXPECT_EQ(e.Message(), "Socket Error # 10061; Connection refused.");
    }
}

// Leading zeros in "001" read as decimal 1.
TEST_F(StackTest, AddressText) {
    EXPECT_EQ(stack_.AddressToText({127, 0, 0, 1}), "127.0.0.1");
    EXPECT_EQ(stack_.AddressToText({10, 200, 0, 255}), "10.200.0.255");
    EXPECT_EQ(stack_.TextToAddress("192.168.001.9"), (std::array<std::uint8_t, 4>{192, 168, 1, 9}));
}

// A list of 65 entries is over the limit of 64 and raises SocketSetFullError, even though every
// entry is descriptor 0.
TEST_F(StackTest, WaitListOfMoreThan64SocketsIsRefused) {
    SocketList list(65, 0);
    try {
        stack_.SelectSockets(&list, nullptr, nullptr, std::chrono::milliseconds(0));
        FAIL() << "no exception";
    } catch (const SocketSetFullError& e) {
        EXPECT_EQ(e.Message(), "Set Size Exceeded.");
    }
}

// SelectSockets filters each list in place down to the ready descriptors and returns their total
// count. Only b has data waiting, so only b[0] is kept.
TEST_F(StackTest, WaitKeepsOnlyTheReadySockets) {
    int a[2], b[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
    ASSERT_EQ(::write(b[1], "x", 1), 1);
    SocketList read_list{a[0], b[0]};
    EXPECT_EQ(stack_.SelectSockets(&read_list, nullptr, nullptr, std::chrono::milliseconds(0)), 1);
    EXPECT_EQ(read_list, SocketList{b[0]});

    read_list = {a[0]};
    EXPECT_EQ(stack_.SelectSockets(&read_list, nullptr, nullptr, std::chrono::milliseconds(0)),
              0);  // returns at once
    EXPECT_TRUE(read_list.empty());

    SocketList write_list{a[0]};
    read_list = {b[0]};
    // The fresh a[0] is writable and b[0] still holds unread data, so the count is 2 and the
    // timeout is not reached.
    EXPECT_EQ(stack_.SelectSockets(&read_list, &write_list, nullptr, std::chrono::milliseconds(1500)), 2);
    for (int fd : {a[0], a[1], b[0], b[1]}) ::close(fd);
}

TEST_F(StackTest, WaitWorksOnDescriptorsAbove1024) {
    // select could not take these; poll can.
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    // The descriptor limit must exceed 1500 for dup2 onto descriptor 1500 to work.
    if (lim.rlim_cur < 1501) GTEST_SKIP() << "descriptor limit too low";
    int p[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
    ASSERT_EQ(::dup2(p[0], 1500), 1500);
    ASSERT_EQ(::write(p[1], "x", 1), 1);
    SocketList read_list{1500};
    EXPECT_EQ(stack_.SelectSockets(&read_list, nullptr, nullptr, std::chrono::milliseconds(1000)), 1);
    for (int fd : {p[0], p[1], 1500}) ::close(fd);
}

// Binding to port 0 lets the system pick a port, which LocalSocketAddress then reports.
TEST_F(StackTest, NewSocketBindAndAddresses) {
    SocketDescriptor s = stack_.NewSocket(kSockStream, 0);
    ASSERT_GE(s, 0);
    EXPECT_FALSE(stack_.CheckSocketResult(stack_.BindSocket(s, kPfInet, 0, "127.0.0.1")));
    const SocketAddress local = stack_.LocalSocketAddress(s);
    EXPECT_EQ(local.family, kPfInet);
    EXPECT_EQ(local.ip, "127.0.0.1");
    EXPECT_GT(local.port, 0);
    EXPECT_THROW(stack_.PeerSocketAddress(s), SocketError);  // not connected
    // Text that is no address of the family is refused, not read as another address.
    for (const char* wrong : {"::1", "mail.test"}) {
        SocketDescriptor t = stack_.NewSocket(kSockStream, 0);
        // Text that is no address of the family makes BindSocket return kSocketError with
        // kInvalidArgument set, rather than binding to another address.
        EXPECT_EQ(stack_.BindSocket(t, kPfInet, 0, wrong), kSocketError) << wrong;
        EXPECT_EQ(stack_.LastSocketError(), SocketErrorCode::kInvalidArgument) << wrong;
        stack_.CloseSocketHandle(t);
    }
    stack_.CloseSocketHandle(s);
    EXPECT_FALSE(stack_.LocalHostName().empty());
}

TEST_F(StackTest, ConnectRefusedAndConnected) {
    RefusingPort refusing;
    SocketDescriptor s = stack_.NewSocket(kSockStream, 0);
    // StartConnect either finishes at once or returns kConnectPending. In the pending case, the
    // test waits for the socket to become writable, and FinishConnect then gives the result: -1
    // with kConnectionRefused here, or 0 on success below.
    int started = stack_.StartConnect(s, {kPfInet, "127.0.0.1", refusing.Port()});
    if (started == SocketApi::kConnectPending) {
        pollfd p{s, POLLOUT, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        started = stack_.FinishConnect(s);
    }
    EXPECT_EQ(started, -1);
    EXPECT_EQ(stack_.LastSocketError(), SocketErrorCode::kConnectionRefused);
    stack_.CloseSocketHandle(s);

    LoopbackListener listener;
    s = stack_.NewSocket(kSockStream, 0);
    started = stack_.StartConnect(s, {kPfInet, "127.0.0.1", listener.Port()});
    if (started == SocketApi::kConnectPending) {
        pollfd p{s, POLLOUT, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        started = stack_.FinishConnect(s);
    }
    EXPECT_EQ(started, 0);
    EXPECT_EQ(::fcntl(s, F_GETFL) & O_NONBLOCK, 0);  // blocking again
    EXPECT_EQ(stack_.PeerSocketAddress(s), (SocketAddress{kPfInet, "127.0.0.1", listener.Port()}));
    stack_.CloseSocketHandle(s);
}

TEST_F(StackTest, Ipv6AddressesBindAndPrint) {
    SocketDescriptor s = stack_.RawSocket(kPfInet6, kSockStream, 0);
    // The test skips when the machine cannot open an IPv6 socket or bind it to ::1, closing any
    // socket it did open first.
    if (s == kInvalidSocket || stack_.BindSocket(s, kPfInet6, 0, "::1") != 0) {
        if (s != kInvalidSocket) stack_.CloseSocketHandle(s);
        GTEST_SKIP() << "::1 is not usable on this machine (ip -6 addr show lo)";
    }
    const SocketAddress local = stack_.LocalSocketAddress(s);
    EXPECT_EQ(local.family, kPfInet6);
    EXPECT_EQ(local.ip, "::1");
    EXPECT_GT(local.port, 0);
    stack_.CloseSocketHandle(s);
}

}  // namespace smtpclt::net
