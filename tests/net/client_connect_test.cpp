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

#include "net/SocketErrors.h"
#include "net/SocketTransport.h"
#include "net/TcpClient.h"
#include "net/support/FakeResolver.h"
#include "net/support/LoopbackListener.h"

namespace smtpclt::net {

namespace {

using Clock = std::chrono::steady_clock;

long Millis(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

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
    StatusEvent Handler() {
        return [this](Status, const std::string& text) { texts.push_back(text); };
    }
};

Socket& Binding(TcpClient& client) {
    return *static_cast<SocketTransport*>(client.transport())->SocketBinding();
}

// A loopback port range of three ports, all bound by this object.
struct BusyRange {
    int low = 0;
    std::vector<int> fds;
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

TEST(OpenConnection, ConnectsAndReportsStatus) {
    LoopbackListener listener;
    TcpClient client;
    StatusLog log;
    client.on_status = log.Handler();
    int connected = 0;
    client.on_connected = [&] { ++connected; };
    client.host = "127.0.0.1";
    client.port = listener.Port();
    client.OpenConnection(300);
    EXPECT_TRUE(client.IsConnected());
    EXPECT_TRUE(client.OwnsTransport());
    EXPECT_EQ(connected, 1);
    // No "Resolving" for a dotted address; the first two come from the handler.
    EXPECT_EQ(log.texts, (std::vector<std::string>{"Connecting to 127.0.0.1.", "Connected."}));
    EXPECT_EQ(Binding(client).remote_port, listener.Port());
    EXPECT_EQ(Binding(client).ip, "127.0.0.1");

    try {
        client.OpenConnection(300);
        FAIL() << "no exception";
    } catch (const AlreadyConnectedError& e) {
        EXPECT_EQ(e.Message(), "Already connected.");
    }
    EXPECT_TRUE(client.IsConnected());  // undisturbed

    log.texts.clear();
    client.CloseConnection();
    EXPECT_EQ(log.texts, (std::vector<std::string>{"Disconnecting.", "Disconnected."}));
    EXPECT_EQ(client.transport(), nullptr);
    EXPECT_FALSE(client.IsConnected());
}

TEST(OpenConnection, HostNamesGoThroughTheResolver) {
    FakeResolver fake;
    fake.hosts["mail.test"] = {"127.0.0.1"};
    LoopbackListener listener;
    TcpClient client;
    client.resolver = &fake;
    StatusLog log;
    client.on_status = log.Handler();
    client.host = "mail.test";
    client.port = listener.Port();
    client.OpenConnection();
    EXPECT_EQ(log.texts, (std::vector<std::string>{"Resolving hostname mail.test.",
                                                   "Connecting to 127.0.0.1.", "Connected."}));
    client.CloseConnection();

    client.host = "localhost";  // never looked up
    client.OpenConnection(1000);
    EXPECT_EQ(fake.asked, std::vector<std::string>{"mail.test"});
    client.CloseConnection();

    client.host = "nowhere.test";
    try {
        client.OpenConnection(300);
        FAIL() << "no exception";
    } catch (const SocketError& e) {
        EXPECT_EQ(SocketErrorNumber(e.code()), 11001);
    }
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(client.peer_closed);
}

TEST(OpenConnection, AServerThatAcceptsAtOnceIsConnectedWithoutWaitingOutTheTimeOut) {
    LoopbackListener listener;
    TcpClient client;
    client.host = "127.0.0.1";
    client.port = listener.Port();
    auto start = Clock::now();
    client.OpenConnection(10000);
    EXPECT_LT(Millis(start), 5000);
    client.CloseConnection();

    // Without a limit the wait ends as soon as the connect does.
    client.OpenConnection(-2);
    EXPECT_TRUE(client.IsConnected());
}

TEST(OpenConnection, RefusedWithAndWithoutTimeOut) {
    RefusingPort refusing;
    const std::string text = "Socket Error # 10061; Connection refused.";
    TcpClient client;
    client.host = "127.0.0.1";
    client.port = refusing.Port();

    // With a time-out a failed connect comes back as ConnectError.
    for (int timeout : {300, -2}) {
        try {
            client.OpenConnection(timeout);
            FAIL() << "no exception";
        } catch (const ConnectError& e) {
            EXPECT_EQ(e.Message(), text);
        }
        EXPECT_FALSE(client.IsConnected());
    }
    // Without one the connect runs here and raises the socket error itself.
    for (int timeout : {-1, 0}) {
        try {
            client.OpenConnection(timeout);
            FAIL() << "no exception";
        } catch (const SocketError& e) {
            EXPECT_EQ(SocketErrorNumber(e.code()), 10061);
            EXPECT_EQ(e.Message(), text);
        }
    }
    EXPECT_TRUE(client.peer_closed);
}

TEST(OpenConnection, PortOutsideSixteenBitsIsRefusedNotWrapped) {
    LoopbackListener listener;
    TcpClient client;
    client.host = "127.0.0.1";
    // 65536 + P would reach the listener on P if the port were cut to 16 bits.
    for (int port : {listener.Port() + 65536, -1}) {
        client.port = port;
        try {
            client.OpenConnection(-1);
            FAIL() << "connected to port " << port;
        } catch (const SocketError& e) {
            EXPECT_EQ(SocketErrorNumber(e.code()), 10022);
        }
        EXPECT_FALSE(client.IsConnected());
    }
}

TEST(OpenConnection, TimesOutAgainstAListenerThatNeverAnswers) {
    LoopbackListener listener(0);
    ASSERT_TRUE(listener.FillBacklog()) << "could not make a connect hang on loopback";
    TcpClient client;
    client.host = "127.0.0.1";
    client.port = listener.Port();
    const int threads_before = ThreadCount();

    auto start = Clock::now();
    try {
        client.OpenConnection(300);
        FAIL() << "no exception";
    } catch (const ConnectTimeoutError& e) {
        EXPECT_EQ(e.Message(), "Connect timed out.");
    }
    long elapsed = Millis(start);
    EXPECT_GE(elapsed, 290);
    EXPECT_LT(elapsed, 3000);

    // The socket is closed, and the connect ran on the calling thread.
    Socket& binding = Binding(client);
    EXPECT_FALSE(binding.SocketOpen());
    errno = 0;
    EXPECT_EQ(::fcntl(binding.OsSocket(), F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(ThreadCount(), threads_before);
    EXPECT_FALSE(client.IsConnected());
}

TEST(OpenConnection, NagleOptionIsSetOnlyWhenTurnedOff) {
    LoopbackListener listener;
    for (bool nagle : {true, false}) {
        TcpClient client;
        auto handler = std::make_unique<SocketTransport>();
        handler->use_nagle = nagle;
        client.SetTransport(std::move(handler));
        client.host = "127.0.0.1";
        client.port = listener.Port();
        client.OpenConnection(1000);
        int value = -1;
        socklen_t len = sizeof value;
        ASSERT_EQ(::getsockopt(Binding(client).OsSocket(), IPPROTO_TCP, TCP_NODELAY, &value, &len), 0);
        EXPECT_EQ(value != 0, !nagle);
    }
}

TEST(OpenConnection, BindingToALocalPort) {
    LoopbackListener listener;
    BusyRange busy;
    ASSERT_NE(busy.low, 0);
    const int low = busy.low, high = busy.low + 2;
    TcpClient client;
    client.host = "127.0.0.1";
    client.port = listener.Port();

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
        client.bound_port = c.port;
        client.bound_port_low = c.port_low;
        client.bound_port_high = c.port_high;
        try {
            client.OpenConnection(1000);
            FAIL() << "no exception for " << c.message;
        } catch (const SocketHandleError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_FALSE(client.IsConnected());
    }

    // The range is tried from the top down: the highest free port wins.
    client.bound_port = 0;
    client.bound_port_low = low;
    client.bound_port_high = high;
    busy.Free(low);
    client.OpenConnection(1000);
    EXPECT_EQ(Binding(client).port, low);
    client.CloseConnection();

    busy.Free(high);
    client.OpenConnection(1000);
    EXPECT_EQ(Binding(client).port, high);
    client.CloseConnection();
}

TEST(CloseConnection, OnAClientThatNeverConnected) {
    TcpClient client;
    StatusLog log;
    client.on_status = log.Handler();
    int disconnected = 0;
    client.on_disconnected = [&] { ++disconnected; };
    client.CloseConnection();
    EXPECT_EQ(log.texts, (std::vector<std::string>{"Disconnecting.", "Disconnected."}));
    EXPECT_EQ(disconnected, 1);
}

}  // namespace smtpclt::net
