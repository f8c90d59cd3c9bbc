// Connects to hosts of both address families (RFC 8305): the order of the
// attempts, the fall-back to the other family, the 250 ms stagger, the one
// time-out over every attempt, the wake-up of every pending attempt, and the
// error reported when all fail. Loopback only: 127.0.0.1 and ::1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/ConnectRace.h"
#include "net/Connection.h"
#include "net/PosixSocketApi.h"
#include "net/SocketErrors.h"
#include "net/SocketTransport.h"
#include "net/support/FakeResolver.h"
#include "net/support/LoopbackListener.h"

namespace smtpclt::net {

namespace {

using Clock = std::chrono::steady_clock;

long Millis(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// The system's stack, recording every socket made, connect started and
// socket closed; a connect to an address in fail fails at once with its error.
class RecordingStack : public PosixSocketApi {
public:
    struct Start {
        SocketAddress remote;
        Clock::time_point at;
        SocketDescriptor socket;
    };
    std::map<std::string, SocketErrorCode> fail;

    SocketDescriptor RawSocket(int family, int type, int protocol) override {
        const SocketDescriptor s = PosixSocketApi::RawSocket(family, type, protocol);
        std::lock_guard<std::mutex> guard(lock_);
        if (s != kInvalidSocket) made_.push_back(s);
        return s;
    }
    int StartConnect(SocketDescriptor socket, const SocketAddress& remote) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            starts_.push_back({remote, Clock::now(), socket});
        }
        auto it = fail.find(remote.ip);
        if (it == fail.end()) return PosixSocketApi::StartConnect(socket, remote);
        SetLastSocketError(it->second);
        return kSocketError;
    }
    int CloseSocketHandle(SocketDescriptor socket) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            closed_.push_back(socket);
        }
        return PosixSocketApi::CloseSocketHandle(socket);
    }
    std::vector<Start> Starts() const {
        std::lock_guard<std::mutex> guard(lock_);
        return starts_;
    }
    std::vector<std::string> StartedIps() const {
        std::vector<std::string> ips;
        for (const Start& s : Starts()) ips.push_back(s.remote.ip);
        return ips;
    }
    // The sockets made and not closed.
    std::vector<SocketDescriptor> Open() const {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<SocketDescriptor> open;
        for (SocketDescriptor s : made_)
            if (std::count(made_.begin(), made_.end(), s) > std::count(closed_.begin(), closed_.end(), s) &&
                std::find(open.begin(), open.end(), s) == open.end())
                open.push_back(s);
        return open;
    }
    // Waits (at most 5 s) until count connects have started.
    bool WaitForStarts(std::size_t count) const {
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (Starts().size() < count && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Starts().size() >= count;
    }

private:
    mutable std::mutex lock_;
    std::vector<SocketDescriptor> made_;
    std::vector<SocketDescriptor> closed_;
    std::vector<Start> starts_;
};

struct StatusLog {
    std::vector<std::string> texts;
    StatusEvent Callback() {
        return [this](Status, const std::string& text) { texts.push_back(text); };
    }
};

// A client over a recording stack, resolving through a fake resolver.
struct Client {
    FakeResolver resolver;
    RecordingStack* stack = nullptr;
    SocketTransport* transport = nullptr;  // the client's
    StatusLog log;
    Connection client;

    Client(std::vector<std::string> addresses, int port) {
        resolver.hosts["dual.test"] = std::move(addresses);
        auto owned_stack = std::make_unique<RecordingStack>();
        stack = owned_stack.get();
        auto owned = std::make_unique<SocketTransport>(std::move(owned_stack));
        transport = owned.get();
        client.set_transport(std::move(owned));
        client.set_on_status(log.Callback());
        client.options().resolver = &resolver;
        client.options().host = "dual.test";
        client.options().port = port;
    }
    // The socket of the last connect.
    Socket* binding() const { return transport->socket(); }
    void Connect(Timeout timeout) {
        client.options().connect_timeout = timeout;
        client.Connect();
    }
};

// Two loopback ports of the same number, one per family, made by the given
// factories (retried when the number is taken in the other family).
template <typename First, typename Second>
std::pair<std::unique_ptr<First>, std::unique_ptr<Second>> SamePort(
    const std::function<std::unique_ptr<First>(int)>& first,
    const std::function<std::unique_ptr<Second>(int)>& second) {
    for (int i = 0; i < 20; ++i) {
        auto a = first(0);
        try {
            auto b = second(a->Port());
            return {std::move(a), std::move(b)};
        } catch (const std::runtime_error&) {
        }
    }
    throw std::runtime_error("no port free in both families");
}

#define SKIP_WITHOUT_IPV6()                                          \
    if (!Ipv6LoopbackUsable())                                       \
    GTEST_SKIP() << "::1 is not usable on this machine (ip -6 addr " \
                    "show lo shows no ::1); IPv6 parts skipped"

}  // namespace

TEST(ConnectRace, InterleavesTheFamiliesFirstAddressFirst) {
    const SocketAddress a6{kPfInet6, "2001:db8::a", 0}, b6{kPfInet6, "2001:db8::b", 0};
    const SocketAddress a4{kPfInet, "192.0.2.1", 0}, b4{kPfInet, "192.0.2.2", 0}, c4{kPfInet, "192.0.2.3", 0};
    struct Case {
        std::vector<SocketAddress> given, order;
    } cases[] = {
        {{a6, b6, a4, b4, c4}, {a6, a4, b6, b4, c4}},
        {{a4, b4, c4, a6}, {a4, a6, b4, c4}},
        {{a4, a6, b6}, {a4, a6, b6}},
        {{a4, b4}, {a4, b4}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ConnectRace::Interleave(c.given), c.order);
}

TEST(DualStack, FallsBackToTheOtherFamilyInTheResolversOrder) {
    SKIP_WITHOUT_IPV6();
    struct Case {
        std::vector<std::string> order;
        std::string listening;  // the other address refuses
    } cases[] = {
        {{"::1", "127.0.0.1"}, "127.0.0.1"},
        {{"127.0.0.1", "::1"}, "::1"},
    };
    for (const auto& c : cases) {
        const std::string refusing = c.listening == "::1" ? "127.0.0.1" : "::1";
        auto [listener, refused] = SamePort<LoopbackListener, RefusingPort>(
            [&](int port) { return std::make_unique<LoopbackListener>(16, c.listening, port); },
            [&](int port) { return std::make_unique<RefusingPort>(refusing, port); });
        Client t(c.order, listener->Port());
        for (Timeout timeout : {Timeout(std::chrono::milliseconds(5000)), Timeout()}) {
            t.log.texts.clear();
            t.Connect(timeout);
            EXPECT_EQ(t.log.texts, (std::vector<std::string>{
                                       "Resolving hostname dual.test.", "Connecting to " + c.order[0] + ".",
                                       "Connecting to " + c.order[1] + ".", "Connected."}));
            EXPECT_EQ(t.binding()->remote_ip, c.listening);
            EXPECT_EQ(t.binding()->remote_family, c.listening == "::1" ? kPfInet6 : kPfInet);
            EXPECT_EQ(t.binding()->remote_port, listener->Port());
            EXPECT_EQ(t.binding()->ip, c.listening);  // the local end prints its family too
            // Only the winner stays open.
            EXPECT_EQ(t.stack->Open(), std::vector<SocketDescriptor>{t.binding()->OsSocket()});
            ASSERT_GE(listener->Accept(), 0);
            t.client.Close();
            EXPECT_TRUE(t.stack->Open().empty());
        }
    }
}

TEST(DualStack, StartsTheNextAttempt250MsAfterAPendingOne) {
    SKIP_WITHOUT_IPV6();
    // 127.0.0.1 never answers (its accept queue is full); ::1 listens on the same port.
    auto [silent, listener] = SamePort<LoopbackListener, LoopbackListener>(
        [](int port) { return std::make_unique<LoopbackListener>(0, "127.0.0.1", port); },
        [](int port) { return std::make_unique<LoopbackListener>(16, "::1", port); });
    ASSERT_TRUE(silent->FillBacklog()) << "could not make a connect hang on loopback";
    Client t({"127.0.0.1", "::1"}, listener->Port());
    const auto start = Clock::now();
    t.Connect(std::chrono::milliseconds(10000));
    EXPECT_LT(Millis(start), 10000);  // not the time-out
    EXPECT_EQ(t.binding()->remote_ip, "::1");
    const auto starts = t.stack->Starts();
    ASSERT_EQ(t.stack->StartedIps(), (std::vector<std::string>{"127.0.0.1", "::1"}));
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(starts[1].at - starts[0].at).count(),
              ConnectRace::kAttemptDelayMs);
    // The attempt that never answered was closed.
    EXPECT_EQ(t.stack->Open(), std::vector<SocketDescriptor>{t.binding()->OsSocket()});
}

TEST(DualStack, OneTimeOutCoversEveryAttempt) {
    LoopbackListener silent(0);
    ASSERT_TRUE(silent.FillBacklog()) << "could not make a connect hang on loopback";
    std::unique_ptr<LoopbackListener> silent6;
    std::vector<std::string> order{"127.0.0.1", "127.0.0.1"};
    if (Ipv6LoopbackUsable()) {
        try {
            silent6 = std::make_unique<LoopbackListener>(0, "::1", silent.Port());
            if (silent6->FillBacklog()) order = {"::1", "127.0.0.1"};
        } catch (const std::runtime_error&) {
            // the port is taken on ::1: both attempts go to 127.0.0.1
        }
    }
    Client t(order, silent.Port());
    const auto start = Clock::now();
    try {
        t.Connect(std::chrono::milliseconds(600));
        FAIL() << "no exception";
    } catch (const ConnectTimeoutError& e) {
        EXPECT_EQ(e.Message(), "Connect timed out.");
    }
    const long elapsed = Millis(start);
    EXPECT_GE(elapsed, 590);
    EXPECT_LT(elapsed, 600 + 3000);
    EXPECT_EQ(t.stack->StartedIps(), order);  // the second began within the time-out
    EXPECT_TRUE(t.stack->Open().empty());
    EXPECT_FALSE(t.client.IsConnected());
}

TEST(DualStack, AWakeUpOrCloseEndsEveryPendingAttempt) {
    LoopbackListener silent(0);
    ASSERT_TRUE(silent.FillBacklog()) << "could not make a connect hang on loopback";
    enum class Stop { kWakeBefore, kWakeWhilePending, kCloseWhilePending };
    for (Stop stop : {Stop::kWakeBefore, Stop::kWakeWhilePending, Stop::kCloseWhilePending}) {
        RecordingStack stack;
        Socket socket(stack);
        socket.AcquireSocket();
        if (stop == Stop::kWakeBefore) socket.WakeConnect();  // between a check and the connect
        std::thread stopper([&] {
            if (stop == Stop::kWakeBefore || !stack.WaitForStarts(2)) return;
            if (stop == Stop::kWakeWhilePending)
                socket.WakeConnect();
            else
                socket.ReleaseSocket();
        });
        const SocketAddress silent_address{kPfInet, "127.0.0.1", silent.Port()};
        const auto start = Clock::now();
        const int result = socket.ConnectPeer({silent_address, silent_address, silent_address},
                                              std::chrono::milliseconds(20000));
        const SocketErrorCode error = SocketApi::LastSocketError();
        stopper.join();
        EXPECT_EQ(result, kSocketError) << static_cast<int>(stop);
        EXPECT_EQ(error, SocketErrorCode::kBadDescriptor) << static_cast<int>(stop);
        EXPECT_LT(Millis(start), 10000) << static_cast<int>(stop);
        EXPECT_EQ(stack.Starts().size(), stop == Stop::kWakeBefore ? 0u : 2u) << static_cast<int>(stop);
        EXPECT_TRUE(stack.Open().empty()) << static_cast<int>(stop);
    }
}

TEST(DualStack, WhenEveryAttemptFailsTheFirstAddressesErrorIsReported) {
    RefusingPort refusing;
    const auto refused = SocketErrorCode::kConnectionRefused;
    struct Case {
        std::vector<std::string> order;
        std::map<std::string, SocketErrorCode> forced;  // 127.0.0.1 refuses by itself
        SocketErrorCode reported;
    } cases[] = {
        {{"127.0.0.1", "::1"}, {{"::1", SocketErrorCode::kHostUnreachable}}, refused},
        {{"::1", "127.0.0.1"},
         {{"::1", SocketErrorCode::kHostUnreachable}},
         SocketErrorCode::kHostUnreachable},
        // A family this machine cannot use tells less than the other's refusal.
        {{"::1", "127.0.0.1"}, {{"::1", SocketErrorCode::kNetworkUnreachable}}, refused},
        {{"::1", "127.0.0.1"}, {{"::1", SocketErrorCode::kAddressFamilyNotSupported}}, refused},
        {{"::1", "127.0.0.1"},
         {{"::1", SocketErrorCode::kAddressFamilyNotSupported},
          {"127.0.0.1", SocketErrorCode::kNetworkUnreachable}},
         SocketErrorCode::kAddressFamilyNotSupported},
    };
    for (const auto& c : cases) {
        Client t(c.order, refusing.Port());
        t.stack->fail = c.forced;
        try {
            t.Connect(std::chrono::milliseconds(5000));
            FAIL() << "no exception";
        } catch (const ConnectError& e) {
            EXPECT_EQ(e.Message(), SocketErrorMessage(c.reported)) << c.order[0];
        }
        EXPECT_EQ(t.stack->StartedIps(), c.order);
        EXPECT_TRUE(t.stack->Open().empty());
    }
    // Without a time-out of its own the socket error itself is raised.
    Client t({"::1", "127.0.0.1"}, refusing.Port());
    t.stack->fail = {{"::1", SocketErrorCode::kNetworkUnreachable}};
    try {
        t.Connect(std::nullopt);
        FAIL() << "no exception";
    } catch (const SocketError& e) {
        EXPECT_EQ(e.Message(), "Socket Error # 10061; Connection refused.");
    }
}

TEST(DualStack, ALocalAddressKeepsTheConnectToItsFamily) {
    LoopbackListener listener;
    const SocketAddress v4{kPfInet, "127.0.0.1", listener.Port()};
    const SocketAddress v6{kPfInet6, "::1", listener.Port()};
    RecordingStack stack;
    Socket socket(stack);
    socket.AcquireSocket();
    socket.ip = "127.0.0.1";
    ASSERT_EQ(socket.ConnectPeer({v6, v4}, std::chrono::milliseconds(5000)), 0);
    EXPECT_EQ(stack.StartedIps(), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(socket.ip, "127.0.0.1");
    socket.ReleaseSocket();

    RecordingStack stack6;
    Socket socket6(stack6);
    socket6.AcquireSocket();
    socket6.ip = "::1";
    EXPECT_EQ(socket6.ConnectPeer({v4}, std::chrono::milliseconds(5000)), kSocketError);
    EXPECT_EQ(SocketApi::LastSocketError(), SocketErrorCode::kAddressFamilyNotSupported);
    EXPECT_TRUE(stack6.Starts().empty());
}

}  // namespace smtpclt::net
