// Connections through a proxy (SOCKS5, SOCKS5 with the name left to the
// proxy, HTTP CONNECT) to a scripted server, the proxy's failures, the proxy
// address as written, and the address family and source address of the
// connect. Loopback only; names come from injected resolvers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/FakeServer.h"
#include "common/TestProxy.h"
#include "net/Connection.h"
#include "net/ProxyHandshake.h"
#include "net/ProxyUrl.h"
#include "net/SocketTransport.h"
#include "net/support/FakeResolver.h"
#include "net/support/LoopbackListener.h"

namespace smtpclt::net {

namespace {

using test::FakeServer;
using test::TestProxy;

const char* const kTarget = "mail.example.test";

ProxySettings Proxy(ProxyScheme scheme, int port, bool login = false) {
    ProxySettings proxy;
    proxy.scheme = scheme;
    proxy.host = "127.0.0.1";
    proxy.port = port;
    if (login) proxy.credentials = ProxyCredentials{"pxuser", "p@ss:w0rd"};
    return proxy;
}

// A connection to kTarget on port through proxy, with a resolver that knows
// only the names of known.
class ProxyConnectionTest : public ::testing::Test {
protected:
    Connection& Client(const ProxySettings& proxy, int port) {
        client_.options().host = kTarget;
        client_.options().port = port;
        client_.options().resolver = &resolver_;
        client_.options().connect_timeout = std::chrono::milliseconds(3000);
        client_.options().read_timeout = std::chrono::milliseconds(3000);
        client_.options().proxy = proxy;
        return client_;
    }
    // A greeting, then QUIT and its reply: the server's bytes reached the
    // client whole, the first of them in the proxy's own packet.
    static void Script(FakeServer& server, int connections = 1) {
        for (int i = 0; i < connections; ++i) {
            if (i > 0) server.NextConnection();
            server.Send("220 mail.example.test ESMTP").Expect("QUIT").Send("221 bye");
        }
        server.Start();
    }
    void Talk() {
        client_.Connect();
        EXPECT_EQ(client_.ReadReply({220}), 220);
        client_.WriteLine("QUIT");
        EXPECT_EQ(client_.ReadReply({221}), 221);
        client_.Close();
    }
    // The ProxyError the connect raises; fails the test without one.
    ProxyError ConnectFailure() {
        try {
            client_.Connect();
        } catch (const ProxyError& e) {
            EXPECT_FALSE(client_.IsConnected());
            return e;
        }
        ADD_FAILURE() << "the connect did not fail";
        return ProxyError(ProxyError::Kind::kClosed, "");
    }

    FakeResolver resolver_;
    Connection client_;
};

}  // namespace

struct SchemeCase {
    ProxyScheme scheme;
    bool login;
    const char* address_type;  // what the proxy was given
    const char* host;
    bool looked_up;  // the name went to our resolver
};

class ProxySchemeTest : public ProxyConnectionTest, public ::testing::WithParamInterface<SchemeCase> {};

TEST_P(ProxySchemeTest, ReachesTheServerThroughTheProxy) {
    const SchemeCase& c = GetParam();
    FakeServer server;
    Script(server);
    TestProxy::Options options;
    options.kind = c.scheme == ProxyScheme::kHttp ? TestProxy::Kind::kHttp : TestProxy::Kind::kSocks5;
    options.names[kTarget] = "127.0.0.1";
    if (c.login) options.login = std::make_pair("pxuser", "p@ss:w0rd");
    TestProxy proxy(options);
    if (c.looked_up) resolver_.hosts[kTarget] = {"127.0.0.1"};
    Client(Proxy(c.scheme, proxy.Port(), c.login), server.Port());
    Talk();
    server.Wait();
    EXPECT_TRUE(server.Errors().empty());
    ASSERT_EQ(proxy.Requests().size(), 1u);
    const TestProxy::Request request = proxy.Requests().at(0);
    EXPECT_EQ(request.address_type, c.address_type);
    EXPECT_EQ(request.host, c.host);
    EXPECT_EQ(request.port, server.Port());
    if (c.login) {
        EXPECT_EQ(request.login, std::make_pair(std::string("pxuser"), std::string("p@ss:w0rd")));
    } else {
        EXPECT_FALSE(request.login.has_value());
    }
    // socks5h and http leave the name to the proxy: no lookup here at all.
    EXPECT_EQ(resolver_.asked, c.looked_up ? std::vector<std::string>{kTarget} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Schemes, ProxySchemeTest,
                         ::testing::Values(SchemeCase{ProxyScheme::kSocks5, false, "ipv4", "127.0.0.1", true},
                                           SchemeCase{ProxyScheme::kSocks5, true, "ipv4", "127.0.0.1", true},
                                           SchemeCase{ProxyScheme::kSocks5h, false, "name", kTarget, false},
                                           SchemeCase{ProxyScheme::kSocks5h, true, "name", kTarget, false},
                                           SchemeCase{ProxyScheme::kHttp, false, "authority", kTarget, false},
                                           SchemeCase{ProxyScheme::kHttp, true, "authority", kTarget,
                                                      false}));

TEST_F(ProxyConnectionTest, HttpConnectRequestAsSent) {
    FakeServer server;
    Script(server);
    TestProxy::Options options;
    options.kind = TestProxy::Kind::kHttp;
    options.names[kTarget] = "127.0.0.1";
    options.login = std::make_pair("pxuser", "p@ss:w0rd");
    TestProxy proxy(options);
    Client(Proxy(ProxyScheme::kHttp, proxy.Port(), true), server.Port());
    Talk();
    const std::string authority = std::string(kTarget) + ":" + std::to_string(server.Port());
    // "pxuser:p@ss:w0rd" in base64 (RFC 7617 section 2).
    EXPECT_EQ(proxy.Requests().at(0).head,
              "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority +
                  "\r\nProxy-Authorization: Basic cHh1c2VyOnBAc3M6dzByZA==\r\n\r\n");
}

TEST_F(ProxyConnectionTest, AddressLiteralTargetsGoAsAddresses) {
    if (!Ipv6LoopbackUsable()) GTEST_SKIP() << "no IPv6 on the loopback interface";
    FakeServer::Options server_options;
    server_options.address = "::1";
    FakeServer server(server_options);
    Script(server, 2);
    TestProxy socks(TestProxy::Options{});
    Client(Proxy(ProxyScheme::kSocks5h, socks.Port()), server.Port());
    client_.options().host = "[::1]";
    Talk();
    EXPECT_EQ(socks.Requests().at(0).address_type, "ipv6");
    EXPECT_EQ(socks.Requests().at(0).host, "::1");

    // RFC 9110 section 9.3.6 with RFC 3986 section 3.2.2: the literal in brackets.
    TestProxy::Options http_options;
    http_options.kind = TestProxy::Kind::kHttp;
    TestProxy http(http_options);
    Client(Proxy(ProxyScheme::kHttp, http.Port()), server.Port());
    client_.options().host = "[::1]";
    Talk();
    EXPECT_EQ(http.Requests().at(0).head.rfind(
                  "CONNECT [::1]:" + std::to_string(server.Port()) + " HTTP/1.1\r\n", 0),
              0u);
    server.Wait();
    EXPECT_TRUE(resolver_.asked.empty());
}

struct RefusalCase {
    TestProxy::Kind kind;
    TestProxy::Behaviour behaviour;
    bool proxy_wants_login;
    bool client_login;  // the client gives one (the proxy wants another)
    ProxyError::Kind expected;
    const char* message;
};

class ProxyRefusalTest : public ProxyConnectionTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ProxyRefusalTest, FailsWithTheProxysAnswer) {
    const RefusalCase& c = GetParam();
    TestProxy::Options options;
    options.kind = c.kind;
    options.behaviour = c.behaviour;
    options.refuse_code = 2;
    if (c.proxy_wants_login) options.login = std::make_pair("other", "secret");
    TestProxy proxy(options);
    resolver_.hosts[kTarget] = {"127.0.0.1"};
    const ProxyScheme scheme = c.kind == TestProxy::Kind::kHttp ? ProxyScheme::kHttp : ProxyScheme::kSocks5h;
    Client(Proxy(scheme, proxy.Port(), c.client_login), 25);
    client_.options().read_timeout = std::chrono::milliseconds(300);
    const ProxyError e = ConnectFailure();
    EXPECT_EQ(e.kind(), c.expected);
    EXPECT_EQ(e.Message(), c.message);
    EXPECT_EQ(e.Message().find("p@ss"), std::string::npos);
    if (c.kind == TestProxy::Kind::kSocks5 && c.behaviour == TestProxy::Behaviour::kRefuse) {
        EXPECT_EQ(e.socks_reply(), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, ProxyRefusalTest,
    ::testing::Values(
        RefusalCase{TestProxy::Kind::kSocks5, TestProxy::Behaviour::kRefuse, false, false,
                    ProxyError::Kind::kRefused,
                    "The proxy refused the connection: SOCKS5 reply 2 (connection not allowed by ruleset)"},
        RefusalCase{TestProxy::Kind::kHttp, TestProxy::Behaviour::kRefuse, false, false,
                    ProxyError::Kind::kRefused, "The proxy refused the connection: HTTP/1.1 403 Forbidden"},
        RefusalCase{TestProxy::Kind::kSocks5, TestProxy::Behaviour::kSilent, false, false,
                    ProxyError::Kind::kTimedOut, "The proxy did not answer within the read time-out"},
        RefusalCase{TestProxy::Kind::kHttp, TestProxy::Behaviour::kSilent, false, false,
                    ProxyError::Kind::kTimedOut, "The proxy did not answer within the read time-out"},
        RefusalCase{TestProxy::Kind::kSocks5, TestProxy::Behaviour::kRelay, true, true,
                    ProxyError::Kind::kAuthenticationFailed,
                    "The proxy refused the login: username/password status 1"},
        RefusalCase{TestProxy::Kind::kSocks5, TestProxy::Behaviour::kRelay, true, false,
                    ProxyError::Kind::kAuthenticationFailed,
                    "The proxy refused the login: it wants a login (username/password)"},
        RefusalCase{TestProxy::Kind::kHttp, TestProxy::Behaviour::kRelay, true, true,
                    ProxyError::Kind::kAuthenticationFailed,
                    "The proxy refused the login: HTTP/1.1 407 Proxy Authentication Required"}));

// An SMTP server given as the proxy: its greeting is no proxy's answer.
TEST_F(ProxyConnectionTest, ServerThatIsNoProxy) {
    const struct {
        ProxyScheme scheme;
        const char* message;
    } cases[] = {
        {ProxyScheme::kSocks5h,
         "No SOCKS5 proxy answered: the version of its method choice is 0x32, not 0x05"},
        {ProxyScheme::kHttp, "No HTTP proxy answered: its answer begins '220 smtp.example.com ESMTP\\x01'"},
    };
    for (const auto& c : cases) {
        FakeServer not_proxy;
        not_proxy.SendRaw("220 smtp.example.com ESMTP\x01\r\n").Silent(1000);
        not_proxy.Start();
        Client(Proxy(c.scheme, not_proxy.Port()), 25);
        const ProxyError e = ConnectFailure();
        EXPECT_EQ(e.kind(), ProxyError::Kind::kNotAProxy);
        EXPECT_EQ(e.Message(), c.message);
        not_proxy.Wait();
    }
}

TEST_F(ProxyConnectionTest, ProxyOnIpv6) {
    if (!Ipv6LoopbackUsable()) GTEST_SKIP() << "no IPv6 on the loopback interface";
    FakeServer server;
    Script(server);
    TestProxy::Options options;
    options.address = "::1";
    options.names[kTarget] = "127.0.0.1";
    TestProxy proxy(options);
    const ProxySettings settings = ParseProxyUrl("socks5h://[::1]:" + std::to_string(proxy.Port()));
    Client(settings, server.Port());
    Talk();
    EXPECT_EQ(proxy.Requests().at(0).peer_ip, "::1");
    EXPECT_EQ(proxy.Requests().at(0).host, kTarget);
    server.Wait();
}

TEST_F(ProxyConnectionTest, ProxyThatCannotBeReached) {
    RefusingPort nothing;
    ProxySettings settings = Proxy(ProxyScheme::kSocks5h, nothing.Port());
    Client(settings, 25);
    const ProxyError e = ConnectFailure();
    EXPECT_EQ(e.kind(), ProxyError::Kind::kUnreachable);
    EXPECT_EQ(e.Message(), "Could not connect to the proxy 127.0.0.1:" + std::to_string(nothing.Port()) +
                               ": Socket Error # 10061; Connection refused.");

    settings.host = "proxy.test";  // a name the resolver does not know
    Client(settings, 25);
    try {
        client_.Connect();
        ADD_FAILURE() << "connected";
    } catch (const SocketError& e) {
        EXPECT_EQ(e.code(), SocketErrorCode::kHostNotFound);
        EXPECT_EQ(e.Message(), "The proxy's host proxy.test: Socket Error # 11001; Host not found.");
    }
}

TEST_F(ProxyConnectionTest, ProxyClosingMidHandshake) {
    FakeServer closing;
    closing.ReadUntil("").SendRaw("HTTP/1.1 200 OK\r\n").Close();
    closing.Start();
    Client(Proxy(ProxyScheme::kHttp, closing.Port()), 25);
    const ProxyError e = ConnectFailure();
    EXPECT_EQ(e.kind(), ProxyError::Kind::kClosed);
    closing.Wait();
}

// The proxy's address as written: curl's syntax.
TEST(ProxyUrlTest, ParsesCurlsForms) {
    const struct {
        const char* url;
        ProxyScheme scheme;
        const char* host;
        int port;
        std::optional<ProxyCredentials> login;
    } cases[] = {
        {"socks5://proxy.example:9050", ProxyScheme::kSocks5, "proxy.example", 9050, std::nullopt},
        {"SOCKS5H://10.0.0.1", ProxyScheme::kSocks5h, "10.0.0.1", 1080, std::nullopt},
        {"http://[2001:db8::1]:3128/", ProxyScheme::kHttp, "2001:db8::1", 3128, std::nullopt},
        {"http://proxy.example", ProxyScheme::kHttp, "proxy.example", 1080, std::nullopt},
        {"proxy.example:8080", ProxyScheme::kHttp, "proxy.example", 8080, std::nullopt},
        {"socks5://al%40ice:p%3Ass@w0rd@h:1", ProxyScheme::kSocks5, "h", 1,
         ProxyCredentials{"al@ice", "p:ss@w0rd"}},
        {"http://bob@h", ProxyScheme::kHttp, "h", 1080, ProxyCredentials{"bob", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const ProxySettings settings = ParseProxyUrl(c.url);
        EXPECT_EQ(settings.scheme, c.scheme);
        EXPECT_EQ(settings.host, c.host);
        EXPECT_EQ(settings.port, c.port);
        ASSERT_EQ(settings.credentials.has_value(), c.login.has_value());
        if (c.login) {
            EXPECT_EQ(settings.credentials->user, c.login->user);
            EXPECT_EQ(settings.credentials->password, c.login->password);
        }
    }
}

TEST(ProxyUrlTest, RefusesWhatCannotBeUsedWithoutShowingThePassword) {
    const struct {
        const char* url;
        const char* message;
    } cases[] = {
        {"socks4://h", "proxy scheme 'socks4' is not one of socks5, socks5h, http"},
        {"https://h", "proxy scheme 'https' is not one of socks5, socks5h, http"},
        {"socks5://h:0", "proxy port 0 is not between 1 and 65535"},
        {"socks5://h:65536", "proxy port 65536 is not between 1 and 65535"},
        {"socks5://h:x1", "proxy port 'x1' is not a number from 1 to 65535"},
        {"socks5://h:", "proxy address with an empty port"},
        {"socks5://", "proxy address without a host"},
        {"socks5://h/path", "proxy address with a path: only scheme://[user:password@]host[:port]"},
        {"socks5://u:secret\r\nX@h", "proxy address with a control character (CR, LF, NUL, ...)"},
        {"socks5://u:secret%0d%0a@h", "proxy login with a control character (CR, LF, NUL, ...)"},
        {"socks5://u:secret%zz@h", "proxy password: a '%' without two hex digits"},
        {"http://a%3Ab:secret@h", "proxy user name with a ':' (HTTP Basic cannot carry it)"},
        {"socks5://:secret@h", "proxy login without a user name"},
        {"http://[::1", "proxy host '[::1' lacks its ']'"},
        {"http://[h]:80", "proxy host 'h' in brackets is no IPv6 address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        try {
            ParseProxyUrl(c.url);
            ADD_FAILURE() << "accepted";
        } catch (const ProxyUrlError& e) {
            EXPECT_EQ(e.Message(), c.message);
            EXPECT_EQ(e.Message().find("secret"), std::string::npos);
        }
    }
    const std::string long_password(256, 'x');
    EXPECT_THROW(ParseProxyUrl("socks5://u:" + long_password + "@h"), ProxyUrlError);
    EXPECT_NO_THROW(ParseProxyUrl("http://u:" + long_password + "@h"));
    EXPECT_EQ(ParseProxyUser("u:p:q").password, "p:q");
    EXPECT_EQ(ParseProxyUser("u").password, "");
}

// The family and the source address of the connect.
namespace {

struct Peer {
    int family = 0;
    std::string ip;
};

Peer PeerOf(int fd) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len);
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, text, sizeof text);
    else
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
    return {peer.ss_family, text};
}

}  // namespace

TEST(AddressFamilyTest, KeepsToTheFamilyAskedFor) {
    if (!Ipv6LoopbackUsable()) GTEST_SKIP() << "no IPv6 on the loopback interface";
    LoopbackListener v4;
    LoopbackListener v6(16, "::1", v4.Port());
    FakeResolver resolver;
    resolver.hosts["dual.test"] = {"::1", "127.0.0.1"};
    for (const AddressFamily family : {AddressFamily::kIpv4, AddressFamily::kIpv6}) {
        Connection client;
        client.options().host = "dual.test";
        client.options().port = v4.Port();
        client.options().resolver = &resolver;
        client.options().connect_timeout = std::chrono::milliseconds(2000);
        client.options().family = family;
        client.Connect();
        LoopbackListener& expected = family == AddressFamily::kIpv4 ? v4 : v6;
        LoopbackListener& other = family == AddressFamily::kIpv4 ? v6 : v4;
        const int peer = expected.Accept();
        ASSERT_GE(peer, 0);
        EXPECT_EQ(PeerOf(peer).family, family == AddressFamily::kIpv4 ? AF_INET : AF_INET6);
        EXPECT_LT(other.Accept(100), 0);
        client.Close();
    }
}

TEST(AddressFamilyTest, NamesTheHostAndTheFamilyItLacks) {
    FakeResolver resolver;
    resolver.hosts["v4only.test"] = {"127.0.0.1"};
    const struct {
        std::optional<AddressFamily> family;
        std::optional<std::string> source;
        const char* message;
        bool for_source;
    } cases[] = {
        {AddressFamily::kIpv6, std::nullopt, "v4only.test has no IPv6 address", false},
        {std::nullopt, "::1", "v4only.test has no IPv6 address to reach from the source address ::1", true},
    };
    for (const auto& c : cases) {
        Connection client;
        client.options().host = "v4only.test";
        client.options().port = 25;
        client.options().resolver = &resolver;
        client.options().family = c.family;
        client.options().source_address = c.source;
        try {
            client.Connect();
            ADD_FAILURE() << "connected";
        } catch (const NoUsableAddressError& e) {
            EXPECT_EQ(e.Message(), c.message);
            EXPECT_EQ(e.for_source(), c.for_source);
        }
    }
}

// Linux routes all of 127/8 over the loopback interface.
TEST(AddressFamilyTest, SourceAddressIsWhatThePeerSees) {
    LoopbackListener listener;
    Connection client;
    client.options().host = "127.0.0.1";
    client.options().port = listener.Port();
    client.options().source_address = "127.0.0.2";
    client.Connect();
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(PeerOf(peer).ip, "127.0.0.2");
    client.Close();
}

TEST_F(ProxyConnectionTest, FamilyAndSourceApplyToTheProxy) {
    FakeServer server;
    Script(server);
    TestProxy::Options options;
    options.names[kTarget] = "127.0.0.1";
    TestProxy proxy(options);
    resolver_.hosts["proxy.test"] = {"::1", "127.0.0.1"};
    ProxySettings settings = Proxy(ProxyScheme::kSocks5h, proxy.Port());
    settings.host = "proxy.test";
    Client(settings, server.Port());
    client_.options().family = AddressFamily::kIpv4;
    client_.options().source_address = "127.0.0.3";
    Talk();
    EXPECT_EQ(proxy.Requests().at(0).peer_ip, "127.0.0.3");
    EXPECT_EQ(resolver_.asked, std::vector<std::string>{"proxy.test"});
    server.Wait();
}

}  // namespace smtpclt::net
