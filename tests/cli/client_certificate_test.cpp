// smtpclt-send with a client certificate (--cert, --key and the key's
// passphrase) and pins of the server's key (--pin): the options and account
// keys, a real server that demands a certificate, files refused before any
// connection, and pinned sessions with scripted TLS servers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/AccountsFile.h"
#include "cli/CommandLine.h"
#include "cli/UsageError.h"
#include "cli/support/ProgramRunner.h"
#include "cli/support/SendArgs.h"
#include "cli/support/TempDir.h"
#include "common/FakeServer.h"
#include "common/RealSmtpServer.h"
#include "common/TestCertificates.h"
#include "net/PublicKeyPin.h"

namespace smtpclt::cli {

using test::FakeServer;
using test::RealSmtpServer;
using test::ReceivedMessage;
using test::TestCertificates;

namespace {

const TestCertificates& Certs() { return TestCertificates::Shared(); }

// The pin of a pair's certificate, as --pin takes it.
std::string PinOf(const TestCertificates::Pair& pair) { return TestCertificates::PinOf(pair.cert); }

// The host "localhost" matches the CN of the test server certificate, so name checks pass.
std::vector<std::string> TlsArgs(int port, const std::vector<std::string>& extra) {
    return SendArgs(port, extra, "localhost", 10000);
}

// Any Error thrown by the parse gives its message. "(accepted)" means the parse succeeded.
std::string UsageErrorOf(const std::vector<std::string>& args) {
    try {
        ParseCommandLine(args);
    } catch (const Error& e) {
        return e.Message();
    }
    return "(accepted)";
}

// The Text() of each pin, in the order they were parsed, for comparing with a list.
std::vector<std::string> PinTexts(const CommandLine& cl) {
    std::vector<std::string> texts;
    for (const net::PublicKeyPin& pin : cl.fields.pins) texts.push_back(pin.Text());
    return texts;
}

// Compared whole, after the error line of a refused client certificate.
const char kClientCertificateHint[] =
    "hint: the server accepts only clients with a certificate it trusts: give one with --cert FILE (and "
    "--key FILE).\n";

// A server of implicit TLS that demands a certificate of the test authority.
RealSmtpServer::Options DemandingServer(const std::string& mode = "implicit") {
    RealSmtpServer::Options options;
    options.tls = mode;
    options.cert_file = Certs().Localhost().cert;
    options.key_file = Certs().Localhost().key;
    // The server checks client certificates against the test authority, the same file the clients
    // use as --cafile.
    options.client_ca_file = Certs().AuthorityFile();
    return options;
}

// One message over implicit TLS, to the end.
void ScriptImplicitSend(FakeServer& server) {
    // The handshake comes first, then the greeting. ReadLine takes whatever hello line the client
    // sends, and ExpectPrefix allows any addresses.
    server.StartTLS().Send("220 fake").ReadLine().Send("250 fake").Expect("RSET").Send("250 ok");
    server.ExpectPrefix("MAIL FROM:").Send("250 ok").ExpectPrefix("RCPT TO:").Send("250 ok");
    // ReadData takes the message up to its end before the 250.
    server.Expect("DATA").Send("354 go").ReadData().Send("250 ok").Expect("QUIT");
}

}  // namespace

TEST(ClientCertificateCommandLine, OptionsAndAccountKeys) {
    const std::string a = PinOf(Certs().Localhost());
    const std::string b = PinOf(Certs().SelfSigned());
    const std::string c = PinOf(Certs().Client());
    const CommandLine cl =
        ParseCommandLine({"-s", "h", "--tls", "implicit", "--cert", "c.pem", "--key", "k.pem",
                          "--key-password-command", "pass show key", "--pin", a, "--pin", b + ";" + c});
    EXPECT_EQ(cl.fields.cert_file, "c.pem");
    EXPECT_EQ(cl.fields.key_file, "k.pem");
    EXPECT_EQ(cl.key_password_command, "pass show key");
    EXPECT_EQ(PinTexts(cl), (std::vector<std::string>{a, b, c}));

    // The three keys for certificates and pins must be among those an accounts file accepts.
    const std::vector<std::string> keys = AccountsFile::Keys();
    for (const char* key : {"tls_cert_file", "tls_key_file", "tls_pin"})
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;

    TempDir dir;
    const std::string conf = dir.Write("accounts.conf",
                                       "[account pinned]\nhost = mail.test\ntls = implicit\n"
                                       "tls_cert_file = /certs/me.pem\n"
                                       "tls_key_file = /certs/me.key\n"
                                       "tls_pin = " +
                                           a + " ; " + b + "\n");
    const std::vector<std::string> base = {"--config", conf, "--account", "pinned", "--check"};
    const CommandLine account = ParseCommandLine(base);
    EXPECT_EQ(account.fields.cert_file, "/certs/me.pem");
    EXPECT_EQ(account.fields.key_file, "/certs/me.key");
    EXPECT_EQ(PinTexts(account), (std::vector<std::string>{a, b}));
    // The command line's pins replace the account's: trust is never widened.
    std::vector<std::string> args = base;
    // --cert on the command line likewise replaces the account's tls_cert_file.
    args.insert(args.end(), {"--pin", c, "--cert", "/other.pem"});
    const CommandLine replaced = ParseCommandLine(args);
    EXPECT_EQ(PinTexts(replaced), (std::vector<std::string>{c}));
    EXPECT_EQ(replaced.fields.cert_file, "/other.pem");

    // A passphrase command, as a password command, wants a file others cannot read.
    const std::string open = dir.Write("open.conf",
                                       "[account a]\nhost = h\ntls = implicit\n"
                                       "tls_cert_file = /me.pem\n"
                                       "tls_key_password_command = pass show me-key\n");
    ::chmod(open.c_str(), 0644);
    EXPECT_NE(
        UsageErrorOf({"--config", open, "--account", "a", "--check"}).find("(chmod 600 '" + open + "')"),
        std::string::npos);
    ::chmod(open.c_str(), 0600);
    EXPECT_EQ(ParseCommandLine({"--config", open, "--account", "a", "--check"}).key_password_command,
              "pass show me-key");

    const std::string bad =
        dir.Write("bad.conf", "[account a]\nhost = h\ntls = implicit\ntls_pin = " + a + ";sha1//x\n");
    EXPECT_EQ(UsageErrorOf({"--config", bad, "--account", "a", "--check"}),
              bad + ":4: --pin: 'sha1//x' is not a pin: it must start with sha256//");
}

TEST(ClientCertificateCommandLine, RefusalsOfTheOptions) {
    const std::string pin = PinOf(Certs().Localhost());
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--cert", "c.pem"}, "--cert needs --tls starttls or --tls implicit"},
        {{"--pin", pin}, "--pin needs --tls starttls or --tls implicit"},
        {{"--tls", "none", "--cert", "c.pem", "--pin", pin}, "--cert needs --tls starttls or --tls implicit"},
        {{"--tls", "implicit", "--key", "k.pem"}, "--key needs --cert"},
        {{"--tls", "implicit", "--key-password-command", "true"}, "--key-password-command needs --cert"},
        {{"--tls", "implicit", "--pin", "sha1//x"},
         "--pin: 'sha1//x' is not a pin: it must start with sha256//"},
        {{"--tls", "implicit", "--pin", pin.substr(0, pin.size() - 2) + "="},
         "--pin: '" + pin.substr(0, pin.size() - 2) +
             "=' is not a pin: the base64 of a SHA-256 digest has 43 characters and '='"},
        {{"--tls", "implicit", "--pin", pin + ";"}, "--pin: '' is not a pin: it must start with sha256//"},
        {{"--tls", "implicit", "--pin", pin}, "(accepted)"},
    };
    for (const Case& k : cases) {
        // A host is always given, so the only errors are those of the options under test.
        std::vector<std::string> args = {"-s", "h"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        EXPECT_EQ(UsageErrorOf(args), k.error);
    }
    // As a program: the usage status, before anything else.
    const ProgramResult r = RunSend(TlsArgs(1, {"--tls", "implicit", "--pin", "sha256//abc"}));
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err.rfind("smtpclt-send: --pin: 'sha256//abc' is not a pin", 0), 0U) << r.err;
}

TEST(ClientCertificateProgram, ACertificateTheServerTrustsDelivers) {
    const std::string passphrase = TestCertificates::ClientKeyPassphrase();
    struct Case {
        const char* what;
        const char* mode;
        std::vector<std::string> extra;
    } cases[] = {
        {"certificate and key, implicit TLS",
         "implicit",
         {"--cert", Certs().Client().cert, "--key", Certs().Client().key}},
        {"certificate and key, STARTTLS",
         "starttls",
         {"--cert", Certs().Client().cert, "--key", Certs().Client().key}},
        {"the key in the certificate's file", "implicit", {"--cert", Certs().ClientCombined()}},
        {"an encrypted key and its passphrase command",
         "implicit",
         {"--cert", Certs().Client().cert, "--key", Certs().ClientEncryptedKey(), "--key-password-command",
          "printf '%s\\n' " + passphrase}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A fresh server for each case, in that case's TLS mode.
        RealSmtpServer server(DemandingServer(k.mode));
        std::vector<std::string> extra = {"--tls", k.mode, "--cafile", Certs().AuthorityFile(), "--trace"};
        extra.insert(extra.end(), k.extra.begin(), k.extra.end());
        const ProgramResult r = RunSend(TlsArgs(server.Port(), extra));
        EXPECT_EQ(r.status, 0) << r.err;
        // The message must actually arrive, and the server must record the client certificate as
        // "client".
        ASSERT_TRUE(server.WaitForMessages(1));
        const ReceivedMessage m = server.Messages().at(0);
        EXPECT_EQ(m.client_cert, "client");
        EXPECT_FALSE(m.tls.empty());
        // The passphrase shows nowhere; only the command that gives it is in argv.
        EXPECT_EQ(r.err.find(passphrase + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find(passphrase), std::string::npos) << r.out;
    }
}

// A server on OpenSSL says why in an alert, during the handshake (TLS 1.2)
// or right after it (TLS 1.3: at the client's first read).
TEST(ClientCertificateProgram, TheServersRefusalIsItsOwnFailureWithAHint) {
    struct Case {
        const char* what;
        const char* mode;
        std::vector<std::string> extra;
        std::string error;
    } cases[] = {
        {"no certificate",
         "implicit",
         {},
         "The server requires a TLS client certificate (tlsv13 alert certificate required)."},
        {"of another authority",
         "implicit",
         {"--cert", Certs().ClientOfOtherAuthority().cert, "--key", Certs().ClientOfOtherAuthority().key},
         "The server refused the TLS client certificate (tlsv1 alert unknown ca)."},
        {"expired",
         "implicit",
         {"--cert", Certs().ClientExpired().cert, "--key", Certs().ClientExpired().key},
         "The server refused the TLS client certificate (sslv3 alert certificate expired)."},
        {"of another authority, after STARTTLS",
         "starttls",
         {"--cert", Certs().ClientOfOtherAuthority().cert, "--key", Certs().ClientOfOtherAuthority().key},
         "The server refused the TLS client certificate (tlsv1 alert unknown ca)."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FakeServer server;
        server.Certificate(Certs().Localhost().cert, Certs().Localhost().key);
        // The server checks client certificates against the test authority. The expected texts
        // show whether the refusal is for a missing certificate ("requires") or an untrusted one
        // ("refused"), with the alert in parentheses.
        server.RequireClientCertificate(Certs().AuthorityFile());
        // For STARTTLS the clear-text part is scripted first; with implicit TLS the handshake
        // comes at once.
        if (std::string(k.mode) == "starttls")
            server.Send("220 fake")
                .ReadLine()
                .Send("250-fake")
                .Send("250 STARTTLS")
                .Expect("STARTTLS")
                .Send("220 go ahead");
        server.RefuseClientCertificate();
        server.Start();
        std::vector<std::string> extra = {"--tls", k.mode, "--cafile", Certs().AuthorityFile()};
        extra.insert(extra.end(), k.extra.begin(), k.extra.end());
        const ProgramResult r = RunSend(TlsArgs(server.Port(), extra));
        server.Wait();
        // Status 76, the error and the certificate hint, and the server script must still have
        // matched.
        EXPECT_EQ(r.status, 76);
        EXPECT_EQ(r.err, "smtpclt-send: " + k.error + "\n" + kClientCertificateHint);
        EXPECT_TRUE(server.Errors().empty());
    }
}

TEST(ClientCertificateProgram, UnusableFilesEndWithUsageBeforeAnyConnection) {
    // Started with no script; the connection count checked at the end must stay 0.
    FakeServer s;  // must see no connection
    s.Start();
    const std::string missing = Certs().Folder() + "/none.pem";
    const std::string encrypted = Certs().ClientEncryptedKey();
    struct Case {
        const char* what;
        std::vector<std::string> extra;
        std::string error;
    } cases[] = {
        {"another certificate's key",
         {"--cert", Certs().Client().cert, "--key", Certs().Localhost().key},
         "the client key \"" + Certs().Localhost().key + "\" does not belong to the certificate \"" +
             Certs().Client().cert + "\""},
        {"no such certificate",
         {"--cert", missing},
         "cannot read the client certificate \"" + missing + "\" (No such file or directory)"},
        {"a wrong passphrase",
         {"--cert", Certs().Client().cert, "--key", encrypted, "--key-password-command", "echo open-sesame2"},
         "wrong passphrase for the client key \"" + encrypted + "\""},
        {"no passphrase and no terminal",
         {"--cert", Certs().Client().cert, "--key", encrypted},
         "the client key " + encrypted + " is encrypted: give its passphrase with --key-password-command"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<std::string> extra = {"--tls", "implicit", "--cafile", Certs().AuthorityFile()};
        extra.insert(extra.end(), k.extra.begin(), k.extra.end());
        // The plain SendArgs host is enough, since these runs never connect.
        const ProgramResult r = RunSend(SendArgs(s.Port(), extra));
        EXPECT_EQ(r.status, 64);
        EXPECT_EQ(r.err, "smtpclt-send: " + k.error + "\n");
    }
    {
        SCOPED_TRACE("a failing passphrase command");
        const ProgramResult r =
            RunSend(SendArgs(s.Port(), {"--tls", "implicit", "--cert", Certs().Client().cert, "--key",
                                        encrypted, "--key-password-command", "exit 3"}));
        // A failing passphrase command gives status 77, not 64, and its exit status is quoted in
        // the message.
        EXPECT_EQ(r.status, 77);
        EXPECT_EQ(r.err, "smtpclt-send: --key-password-command: the command failed (exit status 3)\n");
    }
    // No case, the failing command included, may have reached the server.
    EXPECT_EQ(s.Connections(), 0u);
}

TEST(PinProgram, AnyMatchingPinPassesWithOrWithoutTheAuthority) {
    const std::string localhost = PinOf(Certs().Localhost());
    const std::string self = PinOf(Certs().SelfSigned());
    struct Case {
        const char* what;
        TestCertificates::Pair server;
        std::vector<std::string> extra;
    } cases[] = {
        {"the pin", Certs().Localhost(), {"--cafile", Certs().AuthorityFile(), "--pin", localhost}},
        {"two pins, the second matching",
         Certs().Localhost(),
         {"--cafile", Certs().AuthorityFile(), "--pin", self, "--pin", localhost}},
        {"a renewed certificate, the same key",
         Certs().Renewed(),
         {"--cafile", Certs().AuthorityFile(), "--pin", localhost}},
        // Trust this key only: no authority, no name, and so no warning.
        {"--insecure --pin, self-signed", Certs().SelfSigned(), {"--insecure", "--pin", self}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FakeServer server;
        server.Certificate(k.server.cert, k.server.key);
        // A full send is scripted, so success means the message went through the pinned session.
        ScriptImplicitSend(server);
        server.Start();
        std::vector<std::string> extra = {"--tls", "implicit"};
        extra.insert(extra.end(), k.extra.begin(), k.extra.end());
        const ProgramResult r = RunSend(TlsArgs(server.Port(), extra));
        server.Wait();
        EXPECT_EQ(r.status, 0) << r.err;
        // Empty stderr: a matching pin with --insecure gives no warning either.
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(server.Errors().empty());
    }
}

TEST(PinProgram, AMismatchFailsAsAnUntrustedCertificateNamingBothPins) {
    const std::string localhost = PinOf(Certs().Localhost());
    const std::string self = PinOf(Certs().SelfSigned());
    const std::string client = PinOf(Certs().Client());
    struct Case {
        const char* what;
        TestCertificates::Pair server;
        std::vector<std::string> extra;
        std::string error;
    } cases[] = {
        {"a trusted certificate, another key",
         Certs().Localhost(),
         {"--cafile", Certs().AuthorityFile(), "--pin", client + ";" + self},
         "the server's public key " + localhost + " matches none of the pins " + client + ", " + self},
        {"--insecure, another key",
         Certs().SelfSigned(),
         {"--insecure", "--pin", localhost},
         "the server's public key " + self + " matches none of the pins " + localhost},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FakeServer server;
        server.Certificate(k.server.cert, k.server.key);
        // The server's script expects the client to abandon the handshake.
        server.ExpectTlsRefused();
        server.Start();
        std::vector<std::string> extra = {"--tls", "implicit"};
        extra.insert(extra.end(), k.extra.begin(), k.extra.end());
        const ProgramResult r = RunSend(TlsArgs(server.Port(), extra));
        server.Wait();
        // No hint: another authority would not help.
        EXPECT_EQ(r.status, 76);
        // The error gives the server key's pin first, then the pins tried, joined by ", " in the
        // order given.
        EXPECT_EQ(r.err, "smtpclt-send: TLS handshake failed: " + k.error + "\n");
        EXPECT_TRUE(server.Errors().empty());
    }
}

}  // namespace smtpclt::cli
