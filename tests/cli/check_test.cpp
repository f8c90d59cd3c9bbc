// smtpclt-send --check: the session of a send up to the login, then a report
// of what the server offers on stdout and QUIT, against scripted servers and
// one real one. No mail transaction may begin.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/UsageError.h"
#include "cli/support/ProgramRunner.h"
#include "common/FakeServer.h"
#include "common/RealSmtpServer.h"
#include "common/TestCertificates.h"

namespace smtpclt::cli {

using test::FakeServer;
using test::RealSmtpServer;
using test::TestCertificates;

namespace {

const TestCertificates& Certs() { return TestCertificates::Shared(); }

// An environment entry rather than an option, passed as RunSend's third argument; the tests then
// check that the value "secret" never shows on stdout or in the trace.
const char kPassword[] = "SMTPCLT_PASSWORD=secret";
// AUTH PLAIN's initial response for alice and "secret" (RFC 4616).
const char kAlicePlain[] = "AUTH PLAIN AGFsaWNlAHNlY3JldA==";
// Compared whole as the second line of stderr after a refused login, so any change to the
// program's wording must be copied here.
const char kLoginHint[] =
    "hint: check the user name and password; some providers require an app password or OAuth (--auth "
    "xoauth2).\n";

// --helo client.test fixes the name every scripted server waits for ("EHLO client.test"). The
// extra options go after the base ones, so a case can add options freely.
std::vector<std::string> CheckArgs(const std::string& host, int port, const std::vector<std::string>& extra) {
    // --check comes first, and no sender, recipient or body is given: a check must not need them.
    std::vector<std::string> args = {
        "--check", "-s", host, "-p", std::to_string(port), "--helo", "client.test", "--read-timeout", "5000"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// The greeting and the EHLO exchange of client.test, the EHLO reply's last
// line given separately.
FakeServer& Greet(FakeServer& s, const std::vector<std::string>& ehlo_lines) {
    s.Send("220 mail.test ESMTP ready").Expect("EHLO client.test");
    for (std::size_t i = 0; i < ehlo_lines.size(); ++i)
        s.Send((i + 1 < ehlo_lines.size() ? "250-" : "250 ") + ehlo_lines[i]);
    // Returned for chaining, so a script can go on with Expect after the EHLO reply.
    return s;
}

// The session began no mail transaction and ended with QUIT.
void ExpectNoTransaction(const FakeServer& s) {
    const std::vector<std::string> lines = s.ReceivedLines();
    // ASSERT rather than EXPECT, so that back() below is never called on an empty vector.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "QUIT");
    for (const std::string& line : lines) {
        // rfind(x, 0) == 0 is a prefix test. A line starting with RSET or MAIL would mean a mail
        // transaction was begun; a send issues RSET before MAIL FROM, as ScriptImplicitSend shows.
        EXPECT_NE(line.rfind("RSET", 0), 0U) << line;
        EXPECT_NE(line.rfind("MAIL", 0), 0U) << line;
    }
    // An empty error list means the client's lines matched the script in order.
    EXPECT_TRUE(s.Errors().empty());
}

bool Ipv6LoopbackUsable() {
    // Binding to the IPv6 loopback tells whether the host has one. The port in the zeroed address
    // is 0, so any free port will do, and the socket is closed at once.
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool usable = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return usable;
}

// The certificate's notAfter, read with OpenSSL's own printer ("Mar  1
// 12:00:00 2027 GMT") and rewritten as --check prints it.
std::string ExpiryOf(const std::string& pem_file) {
    std::FILE* file = std::fopen(pem_file.c_str(), "r");
    // Failures return a text in parentheses instead of throwing, so the ASSERT that follows shows
    // what went wrong.
    if (!file) return "(cannot open " + pem_file + ")";
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (!certificate) return "(no certificate in " + pem_file + ")";
    BIO* out = BIO_new(BIO_s_mem());
    ASN1_TIME_print(out, X509_get0_notAfter(certificate));
    char* data = nullptr;
    // The memory BIO's data is not NUL-terminated and belongs to the BIO, so it is copied with its
    // length before BIO_free.
    const long length = BIO_get_mem_data(out, &data);
    const std::string printed(data, static_cast<std::size_t>(length));
    BIO_free(out);
    X509_free(certificate);
    std::tm time{};
    // A space in a strptime format matches any run of white space, so the two-space padding of
    // single-digit days is read as well.
    if (!strptime(printed.c_str(), "%b %d %H:%M:%S %Y GMT", &time)) return "(unreadable " + printed + ")";
    char text[32];
    // The broken-down time is printed as read, with no time-zone conversion, so the GMT fields
    // come out unchanged under the UTC label. The 23 characters and the NUL fit in 32.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &time);
    return text;
}

// The line of the report that begins with name + ": ", without its line end;
// "(missing)" when there is none.
std::string LineOf(const std::string& report, const std::string& name) {
    // The leading "\n" makes only whole-line starts match, so "TLS" does not find the "STARTTLS:
    // yes" line. Prepending "\n" to the report lets the first line match too.
    const std::string key = "\n" + name + ": ";
    const std::size_t at = ("\n" + report).find(key);
    if (at == std::string::npos) return "(missing)";
    // The prepended "\n" shifts indexes by one. For the report "Greeting: x\n" and the key
    // "\nGreeting: " (11 characters), at = 0 and start = 10, which is the 'x'.
    const std::size_t start = at + key.size() - 1;
    // With no line end after start, find gives npos and substr takes the rest of the report.
    return report.substr(start, report.find('\n', start) - start);
}

// The report's last line, without its line end.
std::string LastLine(const std::string& report) {
    // A report that does not end in a line end is returned inside the marker text, so the failing
    // EXPECT shows it.
    if (report.empty() || report.back() != '\n') return "(no line end: " + report + ")";
    const std::string lines = report.substr(0, report.size() - 1);
    const std::size_t start = lines.rfind('\n');
    // A report of a single line is returned whole.
    return start == std::string::npos ? lines : lines.substr(start + 1);
}

}  // namespace

TEST(CheckCommandLine, NeedsNoMessageAndIsNoDryRun) {
    const CommandLine cl = ParseCommandLine({"--check", "-s", "mail.test"});
    EXPECT_TRUE(cl.check);
    // --check parses without any message fields.
    EXPECT_TRUE(cl.fields.from.empty());
    // If no exception is thrown, the test fails explicitly. An exception of another type ends the
    // test with an error.
    try {
        ParseCommandLine({"--check", "--dry-run", "-s", "mail.test"});
        ADD_FAILURE() << "--check with --dry-run accepted";
    } catch (const UsageError& e) {
        EXPECT_EQ(e.Message(), "--check and --dry-run cannot be used together");
    }
    // The usage text must list --check as an option and document the expiry line as UTC.
    EXPECT_NE(UsageText().find("--check "), std::string::npos);
    EXPECT_NE(UsageText().find("Certificate expires (UTC)"), std::string::npos);
}

TEST(Check, ReportsWhatAClearTextServerOffers) {
    struct Case {
        const char* name;
        std::function<void(FakeServer&)> hello;  // after the greeting and up to the hello's reply
        std::string offers;                      // the report from "STARTTLS:" on
    } cases[] = {
        {"every extension",
         [](FakeServer& s) {
             Greet(s, {"mail.test greets client.test", "SIZE 10240000", "8BITMIME", "SMTPUTF8", "PIPELINING",
                       "CHUNKING", "STARTTLS", "AUTH PLAIN LOGIN"});
         },
         "STARTTLS: yes\nAUTH: PLAIN LOGIN\nSIZE: 10240000\n8BITMIME: yes\nSMTPUTF8: yes\nPIPELINING: yes\n"
         "CHUNKING: yes\nLogin: none\n"},
        {"some, in other spellings",
         [](FakeServer& s) {
             // Lower-case keywords are recognised. A SIZE with no number is reported as "no
             // limit", unlike an absent SIZE ("not offered"). The old "AUTH=LOGIN" line does not
             // add LOGIN a second time.
             Greet(s, {"mail.test", "size", "8bitmime", "AUTH=LOGIN", "AUTH LOGIN CRAM-MD5"});
         },
         "STARTTLS: no\nAUTH: LOGIN CRAM-MD5\nSIZE: no limit\n8BITMIME: yes\nSMTPUTF8: no\nPIPELINING: no\n"
         "CHUNKING: no\nLogin: none\n"},
        {"nothing", [](FakeServer& s) { Greet(s, {"mail.test"}); },
         "STARTTLS: no\nAUTH: none\nSIZE: not offered\n8BITMIME: no\nSMTPUTF8: no\nPIPELINING: no\n"
         "CHUNKING: no\nLogin: none\n"},
        {"no EHLO, so HELO",
         [](FakeServer& s) {
             // EHLO is refused, so the client falls back to HELO. The report then reads as for a
             // server that offers nothing.
             s.Send("220 mail.test ESMTP ready").Expect("EHLO client.test").Send("502 5.5.1 not here");
             s.Expect("HELO client.test").Send("250 mail.test");
         },
         "STARTTLS: no\nAUTH: none\nSIZE: not offered\n8BITMIME: no\nSMTPUTF8: no\nPIPELINING: no\n"
         "CHUNKING: no\nLogin: none\n"},
    };
    std::vector<std::string> addresses = {"127.0.0.1"};
    // Every case runs on each loopback address, so the Address line is checked for both families.
    if (Ipv6LoopbackUsable()) addresses.emplace_back("::1");
    for (const std::string& address : addresses) {
        for (const Case& k : cases) {
            SCOPED_TRACE(address + ": " + k.name);
            FakeServer s(FakeServer::Options{address, 0, 5000});
            k.hello(s);
            s.Expect("QUIT");
            // The whole script, QUIT included, is set before Start; the server then plays it
            // against the one connection.
            s.Start();
            // Message options are ignored, and stdin is not read for a body.
            const ProgramResult r = RunSend(
                CheckArgs(address, s.Port(), {"-S", "ignored", "-a", "/nonexistent/file"}), "not a body\n");
            s.Wait();
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            // The whole of stdout is compared. Address is the text given to -s, for example "::1"
            // without brackets.
            EXPECT_EQ(r.out, "Greeting: mail.test ESMTP ready\nAddress: " + address +
                                 "\nPort: " + std::to_string(s.Port()) + "\nTLS: none\n" + k.offers);
            ExpectNoTransaction(s);
        }
    }
}

TEST(Check, ReportsTheTlsSessionAndTheServersCertificate) {
    // The expected expiry is read from the same file the server uses, so it needs no fixed date.
    const std::string expiry = ExpiryOf(Certs().Localhost().cert);
    ASSERT_EQ(expiry.size(), 23U) << expiry;  // "2027-03-01 12:00:00 UTC"
    for (const std::string mode : {"starttls", "implicit"}) {
        SCOPED_TRACE(mode);
        FakeServer s(FakeServer::Options{"127.0.0.1", 0, 5000});
        s.Certificate(Certs().Localhost().cert, Certs().Localhost().key);
        if (mode == "starttls") {
            // With STARTTLS, the server sends 220 and then begins the handshake, and the client
            // must send EHLO again over TLS.
            Greet(s, {"mail.test", "STARTTLS"}).Expect("STARTTLS").Send("220 go ahead").StartTLS();
            s.Expect("EHLO client.test").Send("250-mail.test").Send("250 AUTH PLAIN");
        } else {
            // With implicit TLS, the handshake comes before the greeting.
            s.StartTLS();
            Greet(s, {"mail.test", "AUTH PLAIN"});
        }
        // A check goes as far as a successful login, so the server must see the AUTH line.
        s.Expect(kAlicePlain).Send("235 2.7.0 Authentication successful").Expect("QUIT");
        s.Start();
        const ProgramResult r =
            RunSend(CheckArgs("localhost", s.Port(),
                              {"--tls", mode, "--cafile", Certs().AuthorityFile(), "-u", "alice"}),
                    "", {kPassword});
        s.Wait();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(LineOf(r.out, "Greeting"), "mail.test ESMTP ready");
        EXPECT_EQ(LineOf(r.out, "Address"), "127.0.0.1");
        // Only the "TLSv1." prefix is fixed, since the protocol version depends on the library.
        EXPECT_EQ(LineOf(r.out, "TLS").rfind("TLSv1.", 0), 0U) << r.out;
        EXPECT_EQ(LineOf(r.out, "Certificate subject"), "CN=localhost");
        EXPECT_EQ(LineOf(r.out, "Certificate issuer"), "CN=smtpclt test authority");
        EXPECT_EQ(LineOf(r.out, "Certificate expires"), expiry);
        // What --pin takes, as the openssl command computes it.
        EXPECT_EQ(LineOf(r.out, "Public key pin"), TestCertificates::PinOf(Certs().Localhost().cert));
        // With STARTTLS the offer was in clear text, before the handshake.
        EXPECT_EQ(LineOf(r.out, "STARTTLS"), mode == "starttls" ? "yes" : "no");
        EXPECT_EQ(LineOf(r.out, "AUTH"), "PLAIN");
        EXPECT_EQ(LastLine(r.out), "Login: PLAIN as alice");
        // The password from the environment must not appear in the report.
        EXPECT_EQ(r.out.find("secret"), std::string::npos);
        ExpectNoTransaction(s);
    }
}

TEST(Check, LogsInAsASendWould) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string auth_offer;
        std::function<void(FakeServer&)> login;  // the client's login and the replies
        std::string login_line;
    } cases[] = {
        {"auto takes PLAIN",
         {"-u", "alice"},
         "AUTH LOGIN PLAIN",
         [](FakeServer& s) { s.Expect(kAlicePlain).Send("235 ok"); },
         "Login: PLAIN as alice"},
        {"LOGIN asked for",
         {"-u", "alice", "--auth", "login"},
         "AUTH LOGIN PLAIN",
         [](FakeServer& s) {
             s.Expect("AUTH LOGIN").Send("334 VXNlcm5hbWU6").Expect("YWxpY2U=").Send("334 UGFzc3dvcmQ6");
             s.Expect("c2VjcmV0").Send("235 ok");
         },
         "Login: LOGIN as alice"},
        // As for a send: nothing usable offered, so no login.
        {"nothing offered", {"-u", "alice"}, "HELP", [](FakeServer&) {}, "Login: none"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FakeServer s;
        Greet(s, {"mail.test", k.auth_offer});
        k.login(s);
        s.Expect("QUIT");
        s.Start();
        const ProgramResult r = RunSend(CheckArgs("127.0.0.1", s.Port(), k.args), "", {kPassword});
        s.Wait();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(LastLine(r.out), k.login_line);
        ExpectNoTransaction(s);
    }
}

// A failure ends the check as it ends a send: the same error line, hint and
// status. What was learnt before the login stays on stdout; the Login line
// comes only after a login that succeeded.
TEST(Check, FailsAsASendWould) {
    // The report up to the line before Login. The port is known only once the server has started,
    // so "{port}" is filled in inside the loop.
    const std::string offers =
        "Greeting: mail.test ESMTP ready\nAddress: 127.0.0.1\nPort: {port}\nTLS: none\nSTARTTLS: no\n"
        "AUTH: PLAIN\nSIZE: not offered\n8BITMIME: no\nSMTPUTF8: no\nPIPELINING: no\nCHUNKING: no\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void(FakeServer&)> script;  // up to QUIT
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"login refused",
         {"-u", "alice"},
         [](FakeServer& s) {
             Greet(s, {"mail.test", "AUTH PLAIN"})
                 .Expect(kAlicePlain)
                 .Send("535 5.7.8 Authentication failed");
         },
         77,
         offers,
         std::string("smtpclt-send: 5.7.8 Authentication failed\n") + kLoginHint},
        {"mechanism not offered",
         {"-u", "alice", "--auth", "login"},
         [](FakeServer& s) {
             Greet(s, {"mail.test", "AUTH PLAIN"});
         },
         76,
         offers,
         "smtpclt-send: The server does not offer AUTH LOGIN.\n"},
        {"greeting refused",
         {},
         [](FakeServer& s) { s.Send("554 5.3.2 not now"); },
         76,
         "",
         "smtpclt-send: 5.3.2 not now\n"},
        {"STARTTLS not offered",
         {"--tls", "starttls"},
         [](FakeServer& s) {
             Greet(s, {"mail.test", "AUTH PLAIN"});
         },
         76,
         "",
         "smtpclt-send: The server does not offer STARTTLS.\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FakeServer s;
        k.script(s);
        // Every case, the refused greeting included, must still end with QUIT.
        s.Expect("QUIT");
        s.Start();
        const ProgramResult r = RunSend(CheckArgs("127.0.0.1", s.Port(), k.args), "", {kPassword});
        s.Wait();
        std::string out = k.out;
        if (const std::size_t at = out.find("{port}"); at != std::string::npos)
            out.replace(at, 6, std::to_string(s.Port()));
        // Status 77 follows a refused login; the other failures give 76.
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, k.err);
        ExpectNoTransaction(s);
    }
}

TEST(Check, RoundTripThroughARealServer) {
    RealSmtpServer::Options options;
    options.tls = "starttls";
    options.cert_file = Certs().Localhost().cert;
    options.key_file = Certs().Localhost().key;
    // The real server wants TLS before login, so only a client that did STARTTLS can log in.
    options.require_tls = true;
    RealSmtpServer server(options);
    const ProgramResult r = RunSend(
        CheckArgs("localhost", server.Port(),
                  {"--tls", "starttls", "--cafile", Certs().AuthorityFile(), "-u", server.User(), "--trace"}),
        "", {"SMTPCLT_PASSWORD=" + server.Password()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LineOf(r.out, "Certificate subject"), "CN=localhost");
    EXPECT_EQ(LineOf(r.out, "STARTTLS"), "yes");
    EXPECT_NE(LineOf(r.out, "AUTH").find("PLAIN"), std::string::npos) << r.out;
    EXPECT_EQ(LastLine(r.out), "Login: PLAIN as " + server.User());
    // The trace must show no MAIL FROM, and the server must have received no message.
    EXPECT_EQ(r.err.find("MAIL FROM"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\n> QUIT"), std::string::npos) << r.err;
    // The password must not appear in the trace.
    EXPECT_EQ(r.err.find(server.Password()), std::string::npos);
    EXPECT_TRUE(server.Messages().empty());
}

}  // namespace smtpclt::cli
