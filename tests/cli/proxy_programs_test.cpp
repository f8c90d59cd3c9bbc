// smtpclt-send through the proxies Debian ships: microsocks (SOCKS5) and
// tinyproxy (HTTP CONNECT), each run in the foreground on loopback, with and
// without a login, in clear text and with STARTTLS, to a real server. Each is
// skipped when its program is not installed. The targets are addresses (or
// "localhost", resolved here), so the proxies look up no name.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/support/ProgramRunner.h"
#include "cli/support/SendArgs.h"
#include "cli/support/TempDir.h"
#include "common/RealSmtpServer.h"
#include "common/TestCertificates.h"

namespace smtpclt::cli {

using test::RealSmtpServer;
using test::TestCertificates;

namespace {

const TestCertificates& Certs() { return TestCertificates::Shared(); }

// A loopback port free at this moment.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof address;
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), len) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) == 0;
    close(fd);
    return bound ? ntohs(address.sin_port) : 0;
}

bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// A proxy program in the foreground, listening on port; stopped (SIGTERM,
// then SIGKILL) when it goes.
class ProxyProgram {
public:
    ProxyProgram(const std::vector<std::string>& argv, int port) {
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char*> args;
            for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            // Their notes of each client stay out of the test's output.
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execv(args[0], args.data());
            _exit(127);
        }
        // Ready when it takes a connection; at most 5 s.
        for (int i = 0; i < 100 && !ready_; ++i) {
            ready_ = Accepts(port);
            if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~ProxyProgram() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    ProxyProgram(const ProxyProgram&) = delete;
    ProxyProgram& operator=(const ProxyProgram&) = delete;
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// Sends one message through the proxy URL, clear text and STARTTLS; each arrives.
void SendThrough(const std::string& url, const std::string& host, const std::vector<std::string>& login) {
    for (const char* tls : {"none", "starttls"}) {
        SCOPED_TRACE(tls);
        RealSmtpServer::Options options;
        std::vector<std::string> extra = {"--proxy", url};
        extra.insert(extra.end(), login.begin(), login.end());
        if (std::string(tls) == "starttls") {
            options.tls = tls;
            options.cert_file = Certs().Localhost().cert;
            options.key_file = Certs().Localhost().key;
            extra.insert(extra.end(), {"--tls", tls, "--cafile", Certs().AuthorityFile()});
        }
        RealSmtpServer server(options);
        const ProgramResult r = RunSend(SendArgs(server.Port(), extra, host, 10000));
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(server.WaitForMessages(1));
        EXPECT_EQ(server.Messages().at(0).tls.empty(), std::string(tls) == "none");
    }
}

}  // namespace

TEST(DebianProxies, Microsocks) {
    const char* const program = "/usr/bin/microsocks";
    if (access(program, X_OK) != 0)
        GTEST_SKIP() << "microsocks is not installed (apt-get install microsocks)";
    for (const bool login : {false, true}) {
        SCOPED_TRACE(login ? "login" : "no login");
        const int port = FreePort();
        ASSERT_NE(port, 0);
        std::vector<std::string> argv = {program, "-i", "127.0.0.1", "-p", std::to_string(port)};
        if (login) argv.insert(argv.end(), {"-u", "px", "-P", "pr0xy"});
        ProxyProgram proxy(argv, port);
        ASSERT_TRUE(proxy.ready()) << "microsocks did not start";
        const std::string url = "socks5://127.0.0.1:" + std::to_string(port);
        SendThrough(
            url, "localhost",
            login ? std::vector<std::string>{"--proxy-user", "px:pr0xy"} : std::vector<std::string>{});
        if (login) {
            const ProgramResult r =
                RunSend(SendArgs(25, {"--proxy", url, "--proxy-user", "px:wrong"}, "localhost"));
            EXPECT_EQ(r.status, 69);
            EXPECT_EQ(r.err.rfind("smtpclt-send: The proxy refused the login: ", 0), 0u) << r.err;
        }
    }
}

TEST(DebianProxies, Tinyproxy) {
    const char* const program = "/usr/bin/tinyproxy";
    if (access(program, X_OK) != 0) GTEST_SKIP() << "tinyproxy is not installed (apt-get install tinyproxy)";
    for (const bool login : {false, true}) {
        SCOPED_TRACE(login ? "login" : "no login");
        TempDir dir;
        const int port = FreePort();
        ASSERT_NE(port, 0);
        // Run as root it drops to nobody, as its package does.
        std::string conf =
            "Port " + std::to_string(port) +
            "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\nAllow 127.0.0.1\nLogLevel Critical\n";
        if (geteuid() == 0) conf += "User nobody\nGroup nogroup\n";
        if (login) conf += "BasicAuth px pr0xy\n";
        const std::string conf_file = dir.Write("tinyproxy.conf", conf);
        ProxyProgram proxy({program, "-d", "-c", conf_file}, port);
        ASSERT_TRUE(proxy.ready()) << "tinyproxy did not start";
        const std::string url = "http://127.0.0.1:" + std::to_string(port);
        SendThrough(
            url, "127.0.0.1",
            login ? std::vector<std::string>{"--proxy-user", "px:pr0xy"} : std::vector<std::string>{});
        if (login) {
            const ProgramResult r =
                RunSend(SendArgs(25, {"--proxy", url, "--proxy-user", "px:wrong"}, "127.0.0.1"));
            EXPECT_EQ(r.status, 69);
            // tinyproxy answers a wrong login with 401 rather than 407.
            EXPECT_EQ(r.err.rfind("smtpclt-send: The proxy refused the login: HTTP/1.0 401 ", 0), 0u)
                << r.err;
        }
    }
}

}  // namespace smtpclt::cli
