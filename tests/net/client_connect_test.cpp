/*
 * Drives Connection and Socket over real loopback sockets: status texts, resolver use, refused and
 * timed-out connects, ports outside 16 bits, TCP_NODELAY, binding to a local port range, and Close
 * on a client that never connected. LoopbackListener, RefusingPort and FakeResolver provide the
 * far ends. BusyRange holds three consecutive local ports bound, so a test can choose which ports
 * in a range are free. Binding reaches the Socket beneath a connection's transport so tests can
 * read its endpoints and descriptor.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "net/Connection.h"
#include "net/PosixSocketApi.h"
#include "net/SocketErrors.h"
#include "net/SocketTransport.h"
#include "net/support/FakeResolver.h"
#include "net/support/LoopbackListener.h"

namespace smtpclt::net {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds elapsed since the given point, on the steady clock so that wall-clock changes
// cannot skew the bounds.
long Millis(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Counts the entries of /proc/self/task, one per thread of the process. Skipping names that begin
// with '.' leaves out "." and "..". Returns 0 when the directory cannot be opened.
int ThreadCount() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

struct StatusLog {
    std::vector<std::string> texts;
    // The callback captures this, so the log must outlive the connection's use of it.
    StatusEvent Callback() {
        return [this](Status, const std::string& text) { texts.push_back(text); };
    }
};

// The static_cast is unchecked. Call this only on a connection whose transport is a
// SocketTransport, as every connection here that uses it is.
Socket& Binding(Connection& client) { return *static_cast<SocketTransport&>(client.transport()).socket(); }

// Connect reads its limit from the options, so the limit has to be set before the call.
void ConnectWithin(Connection& client, Timeout timeout) {
    client.options().connect_timeout = timeout;
    client.Connect();
}

// An empty Timeout means the connect waits without any limit.
constexpr Timeout kNoLimit = std::nullopt;

Timeout Ms(int count) { return std::chrono::milliseconds(count); }

// A loopback port range of three ports, all bound by this object.
struct BusyRange {
    int low = 0;
    std::vector<int> fds;
    // Tries bases 41000, 41097 and so on, below 60000, binding three consecutive ports with the
    // address left zeroed. The first base where all three bind is kept in low and fds. Partial
    // binds are closed before the next base is tried. If no base works, low stays 0, which the
    // test asserts against.
    BusyRange() {
        for (int base = 41000; base < 60000 && low == 0; base += 97) {
            std::vector<int> got;
            for (int p = base; p < base + 3; ++p) {
                int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(static_cast<uint16_t>(p));
                if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                    got.push_back(fd);
                } else {
                    ::close(fd);
                    // A port that will not bind ends this base; the later ports of the same base
                    // are not tried.
                    break;
                }
            }
            if (got.size() == 3) {
                low = base;
                fds = got;
            } else {
                for (int fd : got) ::close(fd);
            }
        }
    }
    // The port must lie between low and low+2. Marking the slot -1 stops the destructor from
    // closing the descriptor a second time.
    void Free(int port) {
        ::close(fds[static_cast<std::size_t>(port - low)]);
        fds[static_cast<std::size_t>(port - low)] = -1;
    }
    ~BusyRange() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
};

}  // namespace

TEST(ConnectionConnectTest, ConnectsAndReportsStatus) {
    LoopbackListener listener;
    Connection client;
    StatusLog log;
    client.set_on_status(log.Callback());
    client.options().host = "127.0.0.1";
    client.options().port = listener.Port();
    // The connect returns with status texts only from the transport and the connection.
    ConnectWithin(client, Ms(300));
    EXPECT_TRUE(client.IsConnected());
    // No "Resolving" for a dotted address; the first comes from the transport.
    EXPECT_EQ(log.texts, (std::vector<std::string>{"Connecting to 127.0.0.1.", "Connected."}));
    // The remote port and IP come from the socket itself, which shows where it really connected.
    EXPECT_EQ(Binding(client).remote_port, listener.Port());
    EXPECT_EQ(Binding(client).ip, "127.0.0.1");

    try {
        ConnectWithin(client, Ms(300));
        FAIL() << "no exception";
    } catch (const AlreadyConnectedError& e) {
        EXPECT_EQ(e.Message(), "Already connected.");
    }
    EXPECT_TRUE(client.IsConnected());  // undisturbed

    log.texts.clear();
    client.Close();
    // Close reports two texts, and does so even after a successful connect.
    EXPECT_EQ(log.texts, (std::vector<std::string>{"Disconnecting.", "Disconnected."}));
    EXPECT_FALSE(client.IsConnected());
}

TEST(ConnectionConnectTest, HostNamesGoThroughTheResolver) {
    FakeResolver fake;
    fake.hosts["mail.test"] = {"127.0.0.1"};
    LoopbackListener listener;
    Connection client;
    client.options().resolver = &fake;
    StatusLog log;
    client.set_on_status(log.Callback());
    client.options().host = "mail.test";
    client.options().port = listener.Port();
    ConnectWithin(client, kNoLimit);
    EXPECT_EQ(log.texts, (std::vector<std::string>{"Resolving hostname mail.test.",
                                                   "Connecting to 127.0.0.1.", "Connected."}));
    client.Close();

    client.options().host = "localhost";  // never looked up
    ConnectWithin(client, Ms(1000));
    EXPECT_EQ(fake.asked, std::vector<std::string>{"mail.test"});
    client.Close();

    // The fake resolver has no entry for this name. The failure carries error number 11001 and
    // leaves peer_closed set.
    client.options().host = "nowhere.test";
    try {
        ConnectWithin(client, Ms(300));
        FAIL() << "no exception";
    } catch (const SocketError& e) {
        EXPECT_EQ(SocketErrorNumber(e.code()), 11001);
    }
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(client.peer_closed());
}

TEST(ConnectionConnectTest, AServerThatAcceptsAtOnceIsConnectedWithoutWaitingOutTheTimeOut) {
    LoopbackListener listener;
    Connection client;
    client.options().host = "127.0.0.1";
    client.options().port = listener.Port();
    auto start = Clock::now();
    ConnectWithin(client, Ms(10000));
    // A 10-second limit must not be waited out when the listener accepts at once. A bound of 5000
    // ms leaves room for slow machines.
    EXPECT_LT(Millis(start), 5000);
    client.Close();

    // Without a limit the wait ends as soon as the connect does.
    ConnectWithin(client, kNoLimit);
    EXPECT_TRUE(client.IsConnected());
}

TEST(ConnectionConnectTest, RefusedWithAndWithoutTimeOut) {
    // A loopback port where connects are refused.
    RefusingPort refusing;
    const std::string text = "Socket Error # 10061; Connection refused.";
    Connection client;
    client.options().host = "127.0.0.1";
    client.options().port = refusing.Port();

    // With a time-out a failed connect comes back as ConnectError.
    {
        try {
            ConnectWithin(client, Ms(300));
            FAIL() << "no exception";
        } catch (const ConnectError& e) {
            EXPECT_EQ(e.Message(), text);
        }
        EXPECT_FALSE(client.IsConnected());
    }
    // Without one the connect raises the socket error itself.
    {
        try {
            ConnectWithin(client, kNoLimit);
            FAIL() << "no exception";
        } catch (const SocketError& e) {
            EXPECT_EQ(SocketErrorNumber(e.code()), 10061);
            EXPECT_EQ(e.Message(), text);
        }
    }
    // A refused connect, with or without a limit, leaves peer_closed set.
    EXPECT_TRUE(client.peer_closed());
}

TEST(ConnectionConnectTest, PortOutsideSixteenBitsIsRefusedNotWrapped) {
    LoopbackListener listener;
    Connection client;
    client.options().host = "127.0.0.1";
    // 65536 + P would reach the listener on P if the port were cut to 16 bits.
    for (int port : {listener.Port() + 65536, -1}) {
        client.options().port = port;
        try {
            ConnectWithin(client, kNoLimit);
            FAIL() << "connected to port " << port;
        } catch (const SocketError& e) {
            // Both the too-large port and the negative port fail with error number 10022, and
            // neither connects.
            EXPECT_EQ(SocketErrorNumber(e.code()), 10022);
        }
        EXPECT_FALSE(client.IsConnected());
    }
}

TEST(ConnectionConnectTest, TimesOutAgainstAListenerThatNeverAnswers) {
    // FillBacklog fills the listener's queue so that a further connect does not complete. If that
    // cannot be arranged, the test stops rather than passing by accident.
    LoopbackListener listener(0);
    ASSERT_TRUE(listener.FillBacklog()) << "could not make a connect hang on loopback";
    Connection client;
    client.options().host = "127.0.0.1";
    client.options().port = listener.Port();
    const int threads_before = ThreadCount();

    auto start = Clock::now();
    try {
        ConnectWithin(client, Ms(300));
        FAIL() << "no exception";
    } catch (const ConnectTimeoutError& e) {
        EXPECT_EQ(e.Message(), "Connect timed out.");
    }
    long elapsed = Millis(start);
    // The connect must last at least the 300 ms limit, less 10 ms for clock granularity, and end
    // well before 3 s.
    EXPECT_GE(elapsed, 290);
    EXPECT_LT(elapsed, 3000);

    // The socket is closed, and the connect ran on the calling thread.
    Socket& binding = Binding(client);
    EXPECT_FALSE(binding.SocketOpen());
    errno = 0;
    // F_GETFD fails with EBADF on the old descriptor number, showing the OS socket itself was
    // closed, not just flagged as closed.
    EXPECT_EQ(::fcntl(binding.OsSocket(), F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    // An unchanged thread count shows no helper thread was started for the connect.
    EXPECT_EQ(ThreadCount(), threads_before);
    EXPECT_FALSE(client.IsConnected());
}

TEST(ConnectionConnectTest, NagleOptionIsSetOnlyWhenTurnedOff) {
    LoopbackListener listener;
    for (bool nagle : {true, false}) {
        // The second argument is the Nagle setting. The assertion below expects TCP_NODELAY to be
        // non-zero exactly when Nagle is off.
        Connection client({}, std::make_unique<SocketTransport>(nullptr, nagle));
        client.options().host = "127.0.0.1";
        client.options().port = listener.Port();
        ConnectWithin(client, Ms(1000));
        int value = -1;
        socklen_t len = sizeof value;
        ASSERT_EQ(::getsockopt(Binding(client).OsSocket(), IPPROTO_TCP, TCP_NODELAY, &value, &len), 0);
        EXPECT_EQ(value != 0, !nagle);
    }
}

TEST(SocketTest, BindingToALocalPort) {
    LoopbackListener listener;
    BusyRange busy;
    ASSERT_NE(busy.low, 0);
    const int low = busy.low, high = busy.low + 2;
    PosixSocketApi stack;
    Socket socket(stack);
    SocketAddress remote;
    remote.family = kPfInet;
    remote.ip = "127.0.0.1";
    remote.port = listener.Port();
    // Resets the binding, takes a fresh socket, sets the local port and range, and connects with a
    // 1-second limit. It returns ConnectPeer's result, which is 0 on success as asserted below.
    const auto connect = [&](int port, int port_low, int port_high) {
        socket.ClearBinding(true);
        socket.AcquireSocket();
        socket.port = port;
        socket.client_port_min = port_low;
        socket.client_port_max = port_high;
        return socket.ConnectPeer({remote}, Ms(1000));
    };

    struct Case {
        int port, port_low, port_high;
        std::string message;
    } failures[] = {
        {0, low, high,
         "Can not bind in port range (" + std::to_string(low) + " - " + std::to_string(high) + ")"},
        {0, 5000, 4000, "Invalid Port Range (5000 - 4000)"},
        {low + 1, 0, 0, "Could not bind socket. Address and port are already in use."},
    };
    for (const auto& c : failures) {
        try {
            connect(c.port, c.port_low, c.port_high);
            FAIL() << "no exception for " << c.message;
        } catch (const SocketHandleError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        // Releasing the socket after each case lets the next case acquire a new one.
        socket.ReleaseSocket();
    }

    // The range is tried from the top down: the highest free port wins.
    busy.Free(low);
    // With only the lowest port free, the scan must reach the bottom of the range.
    ASSERT_EQ(connect(0, low, high), 0);
    EXPECT_EQ(socket.port, low);
    socket.ReleaseSocket();

    busy.Free(high);
    // Now both low and high are free. Picking high shows that the scan starts from the top.
    ASSERT_EQ(connect(0, low, high), 0);
    EXPECT_EQ(socket.port, high);
    socket.ReleaseSocket();
}

// Close sends both status texts even when nothing was ever connected.
TEST(ConnectionCloseTest, OnAClientThatNeverConnected) {
    Connection client;
    StatusLog log;
    client.set_on_status(log.Callback());
    client.Close();
    EXPECT_EQ(log.texts, (std::vector<std::string>{"Disconnecting.", "Disconnected."}));
}

}  // namespace smtpclt::net
