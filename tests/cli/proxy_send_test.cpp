// smtpclt-send through a proxy (--proxy, --proxy-user, the accounts keys
// proxy and proxy_user) and with an address family or a source address (-4,
// -6, --interface, ip_family, source_ip): the options, and the program
// against a real server behind the test proxy.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cli/AccountsFile.h"
#include "cli/CommandLine.h"
#include "cli/UsageError.h"
#include "cli/support/ProgramRunner.h"
#include "cli/support/SendArgs.h"
#include "cli/support/TempDir.h"
#include "common/RealSmtpServer.h"
#include "common/TestCertificates.h"
#include "common/TestProxy.h"
#include "net/support/LoopbackListener.h"

namespace smtpclt::cli {

using test::RealSmtpServer;
using test::TestCertificates;
using test::TestProxy;

namespace {

const TestCertificates& Certs() { return TestCertificates::Shared(); }

// Returns the UsageError message, or "(accepted)" when parsing succeeds, so a single table can
// hold both refused and accepted cases. Exceptions of any other type propagate.
std::string UsageErrorOf(const std::vector<std::string>& args) {
    try {
        ParseCommandLine(args);
    } catch (const UsageError& e) {
        return e.Message();
    }
    return "(accepted)";
}

// The second line every proxy failure prints. FailuresExitLikeAFailedConnect compares the whole of
// stderr, this line included.
const char kHint[] = "hint: check the proxy's address and kind (--proxy) and its login (--proxy-user).\n";

}  // namespace

TEST(ProxyOptions, UrlUserFamilyAndSource) {
    // The URL carries the login a:b, which --proxy-user c:d:e replaces. -4 followed by -6 leaves
    // IPv6. The brackets around ::1 are removed.
    CommandLine cl = ParseCommandLine({"-s", "h", "--proxy", "socks5://a:b@p.test:9050", "--proxy-user",
                                       "c:d:e", "-4", "-6", "--interface", "[::1]"});
    ASSERT_TRUE(cl.fields.proxy.has_value());
    EXPECT_EQ(cl.fields.proxy->host, "p.test");
    EXPECT_EQ(cl.fields.proxy->port, 9050);
    // --proxy-user replaces the URL's login; the last family given counts.
    EXPECT_EQ(cl.fields.proxy->credentials->user, "c");
    // Only the first colon separates the user, so "c:d:e" gives user c and password "d:e".
    EXPECT_EQ(cl.fields.proxy->credentials->password, "d:e");
    EXPECT_EQ(cl.fields.ip_family, net::AddressFamily::kIpv6);
    EXPECT_EQ(cl.fields.source_address, "::1");

    // With no proxy, family or source given, all three optional fields stay empty.
    cl = ParseCommandLine({"-s", "h"});
    EXPECT_FALSE(cl.fields.proxy || cl.fields.ip_family || cl.fields.source_address);

    // In this table, "a:b:c" is accepted because colons are allowed in a password. ":secret" is
    // refused for its empty user name, and port 99999 is refused for exceeding 65535.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } refused[] = {
        {{"--proxy", "socks4://h"}, "--proxy: proxy scheme 'socks4' is not one of socks5, socks5h, http"},
        {{"--proxy", "http://u:secret@h:99999"}, "--proxy: proxy port 99999 is not between 1 and 65535"},
        {{"--proxy-user", "u:secret"}, "--proxy-user needs --proxy"},
        {{"--proxy", "http://h", "--proxy-user", "a:b:c"}, "(accepted)"},
        {{"--proxy", "socks5://h", "--proxy-user", ":secret"},
         "--proxy-user: proxy login without a user name"},
        {{"--interface", "eth0"}, "--interface: 'eth0' is not an IPv4 or IPv6 address"},
    };
    for (const auto& c : refused) {
        std::vector<std::string> args = {"-s", "h"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Each case is run after "-s h".
        EXPECT_EQ(UsageErrorOf(args), c.error);
    }
}

// A proxy's password is a secret: the file that holds it must be readable
// by its owner alone, as one with a password command.
TEST(ProxyOptions, AccountsFileWithAProxyPasswordIsPrivate) {
    TempDir dir;
    const struct {
        std::string settings;
        mode_t mode;
        std::string error;  // after the path; empty: accepted
    } cases[] = {
        {"proxy = socks5h://u:pw@p.test\n", 0644, ": holds a proxy password and has mode 0644"},
        {"proxy = socks5h://p.test\nproxy_user = u:pw\n", 0640, ": holds a proxy password and has mode 0640"},
        {"proxy = socks5h://u:pw@p.test\n", 0600, ""},
        {"proxy = http://p.test:3128\nip_family = 4\nsource_ip = 127.0.0.2\n", 0644, ""},
        {"ip_family = 5\n", 0644, ":3: ip_family: '5' is not one of 4, 6"},
    };
    for (const auto& c : cases) {
        const std::string conf = dir.Write("accounts.conf", "[account a]\nhost = h\n" + c.settings);
        ::chmod(conf.c_str(), c.mode);
        std::string error;
        try {
            // --dry-run keeps the run to parsing. Only AccountsError is caught; any other
            // exception fails the test.
            ParseCommandLine({"--config", conf, "--account", "a", "--dry-run"});
        } catch (const AccountsError& e) {
            error = e.Message();
        }
        if (c.error.empty()) {
            EXPECT_EQ(error, "") << c.settings;
        } else {
            // rfind(..., 0) == 0 checks that the message begins with the file's path followed by
            // the expected suffix.
            EXPECT_EQ(error.rfind(conf + c.error, 0), 0u) << error;
        }
        // The password "pw" must never appear in the message, and this is checked for every case,
        // accepted ones included.
        EXPECT_EQ(error.find("pw"), std::string::npos);
    }
}

// The table of schemes, TLS modes and logins: each message reaches the real
// server through the proxy, whose request names the mail server, and TLS
// checks the mail server's name. socks5 looks the name up here, and only
// "localhost" needs no lookup; socks5h and http hand mail.example.test to the
// proxy, which alone knows it, and its certificate carries that name only.
TEST(SendProgramProxy, EverySchemeTlsModeAndLogin) {
    // host is the name given to the program. cert is what the server presents and must carry that
    // name. schemes lists the proxy kinds tried for this target.
    struct Target {
        const char* host;
        TestCertificates::Pair cert;
        std::vector<const char*> schemes;
    };
    const Target targets[] = {
        {"localhost", Certs().Localhost(), {"socks5"}},
        {"mail.example.test", Certs().OtherHost(), {"socks5h", "http"}},
    };
    // For each TLS mode, localhost is sent through 1 scheme and mail.example.test through 2, each
    // with and without a login: 6 sends per mode and 18 in all.
    for (const char* tls : {"none", "starttls", "implicit"}) {
        for (const Target& target : targets) {
            RealSmtpServer::Options options;
            if (std::string(tls) != "none") {
                options.tls = tls;
                options.cert_file = target.cert.cert;
                options.key_file = target.cert.key;
            }
            // One server per target and TLS mode collects all of that target's messages, so sent
            // counts up to 2 for localhost and 4 for mail.example.test.
            RealSmtpServer server(options);
            std::size_t sent = 0;
            for (const char* scheme : target.schemes) {
                for (const bool login : {false, true}) {
                    SCOPED_TRACE(std::string(scheme) + " " + tls + (login ? " login" : ""));
                    TestProxy::Options proxy_options;
                    proxy_options.kind =
                        std::string(scheme) == "http" ? TestProxy::Kind::kHttp : TestProxy::Kind::kSocks5;
                    // Only the proxy can resolve mail.example.test, which points it at loopback.
                    proxy_options.names["mail.example.test"] = "127.0.0.1";
                    if (login) proxy_options.login = std::make_pair("px", "pr0xy-pw");
                    TestProxy proxy(proxy_options);
                    std::vector<std::string> extra = {
                        "--proxy", std::string(scheme) + "://127.0.0.1:" + std::to_string(proxy.Port()),
                        "--trace"};
                    if (login) extra.insert(extra.end(), {"--proxy-user", "px:pr0xy-pw"});
                    if (std::string(tls) != "none")
                        extra.insert(extra.end(), {"--tls", tls, "--cafile", Certs().AuthorityFile()});
                    const ProgramResult r = RunSend(SendArgs(server.Port(), extra, target.host, 10000));
                    EXPECT_EQ(r.status, 0) << r.err;
                    EXPECT_EQ(r.err.find("pr0xy-pw"), std::string::npos);
                    ASSERT_EQ(proxy.Requests().size(), 1u);
                    const TestProxy::Request request = proxy.Requests().at(0);
                    // socks5 resolves the name locally and sends the address. socks5h and http
                    // pass the name on to the proxy.
                    EXPECT_EQ(request.host, std::string(scheme) == "socks5" ? "127.0.0.1" : target.host);
                    EXPECT_EQ(request.port, server.Port());
                    EXPECT_EQ(request.login.has_value(), login);
                    // The server accumulates messages across the scheme and login loops, so
                    // waiting for the running total confirms that this latest message arrived.
                    ASSERT_TRUE(server.WaitForMessages(++sent));
                    // A message's tls record is empty only when it was sent in clear.
                    EXPECT_EQ(server.Messages().back().tls.empty(), std::string(tls) == "none");
                }
            }
        }
    }
}

TEST(SendProgramProxy, FailuresExitLikeAFailedConnect) {
    const struct {
        TestProxy::Behaviour behaviour;
        bool wants_login;
        const char* scheme;
        const char* error;
    } cases[] = {
        {TestProxy::Behaviour::kRefuse, false, "socks5h",
         "The proxy refused the connection: SOCKS5 reply 5 (connection refused)"},
        {TestProxy::Behaviour::kRefuse, false, "http",
         "The proxy refused the connection: HTTP/1.1 403 Forbidden"},
        {TestProxy::Behaviour::kRelay, true, "socks5h",
         "The proxy refused the login: username/password status 1"},
        {TestProxy::Behaviour::kRelay, true, "http",
         "The proxy refused the login: HTTP/1.1 407 Proxy Authentication Required"},
        {TestProxy::Behaviour::kSilent, false, "http", "The proxy did not answer within the read time-out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        TestProxy::Options options;
        options.kind = std::string(c.scheme) == "http" ? TestProxy::Kind::kHttp : TestProxy::Kind::kSocks5;
        options.behaviour = c.behaviour;
        if (c.wants_login) options.login = std::make_pair("px", "right");
        TestProxy proxy(options);
        // Every case's URL carries the login px:wr0ng. It matters only where the proxy wants a
        // login, and there it never matches "right".
        const ProgramResult r = RunSend(SendArgs(
            25, {"--proxy", std::string(c.scheme) + "://px:wr0ng@127.0.0.1:" + std::to_string(proxy.Port())},
            "mail.example.test", 500));
        EXPECT_EQ(r.status, 69);
        // The whole of stderr is compared: the program prefix, the error, a newline, then the
        // hint.
        EXPECT_EQ(r.err, "smtpclt-send: " + std::string(c.error) + "\n" + kHint);
    }
    // A port on which connecting is refused, used as the proxy's address.
    net::RefusingPort nothing;
    const ProgramResult r = RunSend(SendArgs(
        25, {"--proxy", "socks5h://127.0.0.1:" + std::to_string(nothing.Port())}, "mail.example.test"));
    EXPECT_EQ(r.status, 69);
    // No hint about port 25: the connect that failed was the proxy's.
    EXPECT_EQ(r.err,
              "smtpclt-send: Could not connect to the proxy 127.0.0.1:" + std::to_string(nothing.Port()) +
                  ": Socket Error # 10061; Connection refused.\n" + kHint);
}

// Linux routes all of 127/8 over the loopback interface, so 127.0.0.2 is a
// source address of this machine.
TEST(SendProgramSource, InterfaceAndFamily) {
    net::LoopbackListener listener;
    // The listener never speaks, so this run is expected to fail. What matters is the address the
    // connection came from, and the connection waits in the backlog until Accept takes it.
    const ProgramResult first = RunSend({"--check", "-s", "127.0.0.1", "-p", std::to_string(listener.Port()),
                                         "--interface", "127.0.0.2", "--read-timeout", "300"});
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    sockaddr_in address{};
    socklen_t len = sizeof address;
    ASSERT_EQ(getpeername(peer, reinterpret_cast<sockaddr*>(&address), &len), 0);
    char text[INET_ADDRSTRLEN] = {};
    // Converts the peer's IPv4 address to dotted text for the comparison.
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    EXPECT_EQ(std::string(text), "127.0.0.2");
    EXPECT_NE(first.status, 0);

    // Through a proxy, the source and family are those of the connection to it.
    TestProxy proxy(TestProxy::Options{});
    // The run's result is ignored. Only the proxy's record of which address connected to it
    // matters.
    RunSend(SendArgs(
        25,
        {"--proxy", "socks5h://127.0.0.1:" + std::to_string(proxy.Port()), "--interface", "127.0.0.3", "-4"},
        "mail.example.test", 500));
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests().at(0).peer_ip, "127.0.0.3");

    // Each case pairs a server address with a family or source address of the other kind, and each
    // ends with status 68 and a single line on stderr.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* error;
    } cases[] = {
        {{"-s", "::1", "-4"}, 68, "smtpclt-send: ::1 has no IPv4 address\n"},
        {{"-s", "127.0.0.1", "-6"}, 68, "smtpclt-send: 127.0.0.1 has no IPv6 address\n"},
        {{"-s", "127.0.0.1", "--interface", "::1"},
         68,
         "smtpclt-send: 127.0.0.1 has no IPv6 address to reach from the source address ::1\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // --check is put at the front of each case's arguments.
        args.insert(args.begin(), "--check");
        const ProgramResult r = RunSend(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.error);
    }
}

}  // namespace smtpclt::cli
