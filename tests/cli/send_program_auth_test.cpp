// smtpclt-send's login: --auth, --oauth-token-file and SMTPCLT_OAUTH_TOKEN as
// options, as a program against scripted servers (exit statuses, masked
// trace), and a real PLAIN or LOGIN login through aiosmtpd.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/UsageError.h"
#include "cli/support/ProgramRunner.h"
#include "cli/support/SendArgs.h"
#include "cli/support/TempDir.h"
#include "common/FakeServer.h"
#include "common/RealSmtpServer.h"
#include "mime/Base64Encoder.h"

namespace smtpclt::cli {

using mime::Base64Encoder;
using mime::EncodeTextByClass;
using smtp::AuthMechanism;
using test::FakeServer;
using test::RealSmtpServer;
using test::ReceivedMessage;

namespace {

namespace fs = std::filesystem;

const std::string kToken = "ya29.token-from-file";
const std::string kPassword = "pa55-w0rd";

std::string B64(const std::string& text) { return EncodeTextByClass<Base64Encoder>(text); }

// A send with a login as joe.
std::vector<std::string> LoginArgs(int port, const std::vector<std::string>& extra) {
    // Every send built here logs in as joe, so a run that finds no password or token fails before
    // or during the login. The --helo value is the one Offer expects in its EHLO line. The extra
    // options come after these, and the whole list goes to SendArgs with the port.
    std::vector<std::string> args = {"--helo", "me.test", "-u", "joe"};
    args.insert(args.end(), extra.begin(), extra.end());
    return SendArgs(port, args);
}

// Greeting and EHLO offering the AUTH line, then RSET.
FakeServer& Offer(FakeServer& s, const std::string& auth_line) {
    // The auth_line is the last EHLO reply line, so it carries the capability list the client
    // chooses a mechanism from. An RSET is expected before any AUTH line. The server is returned
    // so each test can chain its own AUTH step next.
    return s.Send("220 fake")
        .Expect("EHLO me.test")
        .Send("250-fake")
        .Send("250 " + auth_line)
        .Expect("RSET")
        .Send("250 ok");
}

// Accepts one sender and one recipient, then reads the message up to the end-of-data dot. After
// the 250 it only expects QUIT, so anything the client sends in another order shows up in
// s.Errors().
FakeServer& AcceptTransaction(FakeServer& s) {
    s.Expect("MAIL FROM:<alice@example.com>")
        .Send("250 ok")
        .Expect("RCPT TO:<bob@example.com>")
        .Send("250 ok");
    return s.Expect("DATA").Send("354 go").ReadData().Send("250 ok").Expect("QUIT");
}

// Returns the text of the UsageError that ParseCommandLine throws, or "(accepted)" when parsing
// succeeds. A case that expects an error then fails as a readable string mismatch instead of
// passing silently. Any other exception type is not caught and fails the test.
std::string UsageErrorOf(const std::vector<std::string>& args) {
    try {
        ParseCommandLine(args);
    } catch (const UsageError& e) {
        return e.Message();
    }
    return "(accepted)";
}

}  // namespace

// Without --auth the mechanism is kAuto. Both the two-word form "--auth plain" and the
// "--auth=login" form are parsed. The xoauth2 case also names a token file.
TEST(CommandLineAuth, MechanismChoices) {
    struct Case {
        std::vector<std::string> args;
        AuthMechanism mechanism;
    } cases[] = {
        {{"-s", "h", "-u", "joe"}, AuthMechanism::kAuto},
        {{"-s", "h", "-u", "joe", "--auth", "auto"}, AuthMechanism::kAuto},
        {{"-s", "h", "-u", "joe", "--auth", "plain"}, AuthMechanism::kPlain},
        {{"-s", "h", "-u", "joe", "--auth=login"}, AuthMechanism::kLogin},
        {{"-s", "h", "-u", "joe", "--auth", "xoauth2", "--oauth-token-file", "t"}, AuthMechanism::kXOAuth2},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseCommandLine(c.args).fields.auth, c.mechanism);
    // The token file path is stored as given. Parsing succeeds although no file "/t" is created,
    // so the file is not required to exist at this stage.
    EXPECT_EQ(ParseCommandLine({"-s", "h", "-u", "joe", "--oauth-token-file", "/t"}).oauth_token_file, "/t");
}

TEST(CommandLineAuth, RefusedOptions) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"-s", "h", "-u", "joe", "--auth", "cram-md5"},
         "--auth: 'cram-md5' is not one of auto, plain, login, xoauth2, oauthbearer"},
        {{"-s", "h", "-u", "joe", "--oauth-token", "secret"},
         "a token is never taken from the command line; use SMTPCLT_OAUTH_TOKEN or --oauth-token-file"},
        {{"-s", "h", "-u", "joe", "--token=secret"},
         "a token is never taken from the command line; use SMTPCLT_OAUTH_TOKEN or --oauth-token-file"},
        {{"-s", "h", "--oauth-token-file", "t"}, "--oauth-token-file needs --user"},
        {{"-s", "h", "--auth", "plain"}, "--auth needs --user"},
        {{"-s", "h", "-u", "joe", "--auth", "login", "--oauth-token-file", "t"},
         "--oauth-token-file needs --auth xoauth2, oauthbearer or auto"},
    };
    // Each refusal is compared as the whole message. --oauth-token and --token=... get the same
    // text, so a token on the command line is refused under either spelling.
    for (const Case& c : cases) EXPECT_EQ(UsageErrorOf(c.args), c.error);
    // Only substrings are checked, so the usage text may change around them.
    EXPECT_NE(UsageText().find("--auth auto|plain|login|xoauth2"), std::string::npos);
    EXPECT_NE(UsageText().find("--oauth-token-file FILE"), std::string::npos);
}

// A server that offers PLAIN alone gets a login (it used to get none, then refuse MAIL).
TEST(SendProgramAuth, PlainOnlyServerGetsPlainWithTheSecretMasked) {
    FakeServer s;
    // PLAIN sends base64 of NUL, user, NUL, password, with an empty first field. The length 5 is
    // needed because a plain literal would end at its first NUL. Here the encoded text is
    // "\0joe\0pa55-w0rd".
    Offer(s, "AUTH PLAIN").Expect("AUTH PLAIN " + B64(std::string("\0joe\0", 5) + kPassword)).Send("235 ok");
    AcceptTransaction(s);
    s.Start();
    // The password comes from SMTPCLT_PASSWORD, and --trace sends the dialogue to stderr.
    const ProgramResult r = RunSend(LoginArgs(s.Port(), {"--trace"}), "", {"SMTPCLT_PASSWORD=" + kPassword});
    s.Wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(s.Errors().empty());
    // The trace before "> MAIL" is compared whole: "< " marks server lines and "> " client lines.
    // The AUTH argument is replaced by **** while the mechanism name stays visible.
    EXPECT_EQ(
        r.err.substr(0, r.err.find("> MAIL")),
        "< 220 fake\n> EHLO me.test\n< 250-fake\n< 250 AUTH PLAIN\n> RSET\n< 250 ok\n> AUTH PLAIN ****\n"
        "< 235 ok\n");
    // The encoded credentials appear nowhere in stderr, not only in the masked line.
    EXPECT_EQ(r.err.find(B64(std::string("\0joe\0", 5) + kPassword)), std::string::npos);
}

TEST(SendProgramAuth, TokenFromFileOrEnvironmentLogsInWithXOAuth2) {
    TempDir files;
    // The file holds a second line, but the expected response uses kToken alone, so only the first
    // line is taken as the token and its newline is dropped.
    const std::string token_file = files.Write("token", kToken + "\nsecond line\n");
    // The XOAUTH2 initial response is "user=joe", a \x01, "auth=Bearer " plus the token, then two
    // \x01, all base64-encoded. The literal is split because 'a' is a hex digit, so "\x01auth"
    // would be read as one longer escape.
    const std::string response =
        B64("user=joe\x01"
            "auth=Bearer " +
            kToken + "\x01\x01");
    struct Case {
        const char* what;
        std::vector<std::string> extra;
        std::vector<std::string> env;
    } cases[] = {
        {"file", {"--oauth-token-file", token_file, "--trace"}, {"SMTPCLT_PASSWORD=unused"}},
        {"environment", {"--auth", "xoauth2", "--trace"}, {"SMTPCLT_OAUTH_TOKEN=" + kToken}},
        // The file wins over the environment.
        {"both", {"--oauth-token-file", token_file, "--trace"}, {"SMTPCLT_OAUTH_TOKEN=other"}},
    };
    // Each case gets a fresh server, because a FakeServer runs one scripted session.
    for (const Case& c : cases) {
        FakeServer s;
        // PLAIN and LOGIN are offered next to XOAUTH2. Only the token, not the offer, makes the
        // client pick XOAUTH2 even when a password is also set.
        Offer(s, "AUTH PLAIN LOGIN XOAUTH2").Expect("AUTH XOAUTH2 " + response).Send("235 ok");
        AcceptTransaction(s);
        s.Start();
        const ProgramResult r = RunSend(LoginArgs(s.Port(), c.extra), "", c.env);
        s.Wait();
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_TRUE(s.Errors().empty()) << c.what;
        EXPECT_NE(r.err.find("> AUTH XOAUTH2 ****\n< 235 ok\n"), std::string::npos)
            << c.what << ": " << r.err;
        // Neither the raw token nor its encoded response may reach the trace.
        EXPECT_EQ(r.err.find(kToken), std::string::npos) << c.what;
        EXPECT_EQ(r.err.find(response), std::string::npos) << c.what;
    }
}

// A source the user names wins over the environment: a token left in
// SMTPCLT_OAUTH_TOKEN must not stand in for the password asked for (and fail
// where XOAUTH2 is not offered). What reaches the server is the judge.
TEST(SendProgramAuth, NamedSourcesWinOverTheEnvironment) {
    TempDir files;
    const std::string password_file = files.Write("pw", "file-pw\n");
    const std::string token_file = files.Write("tok", "file-tok\n");
    // Writes a config file with a single "[account a]" section holding the given keys. It returns
    // the options that select that section.
    const auto account = [&files](const std::string& name, const std::string& keys) {
        const std::string path = files.Write(name, "[account a]\n" + keys);
        // Each account config is made readable and writable by its owner only before the program
        // reads it.
        chmod(path.c_str(), 0600);
        return std::vector<std::string>{"--config", path, "--account", "a"};
    };
    const std::vector<std::string> account_password = account("pw.conf", "password_command = echo acct-pw\n");
    const std::vector<std::string> account_token =
        account("tok.conf", "oauth_token_command = echo acct-tok\n");
    const std::vector<std::string> account_both =
        account("both.conf", "password_command = echo acct-pw\noauth_token_command = echo acct-tok\n");
    const std::string env_token = "SMTPCLT_OAUTH_TOKEN=env-tok";
    const std::string env_password = "SMTPCLT_PASSWORD=env-pw";
    // a is taken by value, so the shared option vectors above stay unchanged when a case appends
    // to them.
    const auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        std::vector<std::string> extra;
        std::vector<std::string> env;
        std::string offered;
        std::string mechanism;  // PLAIN or XOAUTH2
        std::string secret;
    } cases[] = {
        {"--password-file, no XOAUTH2 offered",
         {"--password-file", password_file},
         {env_token},
         "AUTH PLAIN LOGIN",
         "PLAIN",
         "file-pw"},
        {"--password-file", {"--password-file", password_file}, {env_token}, "", "PLAIN", "file-pw"},
        {"--password-command", {"--password-command", "echo cmd-pw"}, {env_token}, "", "PLAIN", "cmd-pw"},
        {"account password_command", account_password, {env_token}, "", "PLAIN", "acct-pw"},
        {"SMTPCLT_PASSWORD", {}, {env_token, env_password}, "", "PLAIN", "env-pw"},
        {"environment token alone", {}, {env_token}, "", "XOAUTH2", "env-tok"},
        {"--auth xoauth2", {"--auth", "xoauth2"}, {env_token, env_password}, "", "XOAUTH2", "env-tok"},
        {"--auth plain", {"--auth", "plain"}, {env_token, env_password}, "", "PLAIN", "env-pw"},
        {"account token command, --password-file",
         with(account_token, {"--password-file", password_file}),
         {env_password},
         "",
         "PLAIN",
         "file-pw"},
        {"account token command", account_token, {env_token, env_password}, "", "XOAUTH2", "acct-tok"},
        {"--oauth-token-command",
         {"--oauth-token-command", "echo cmd-tok"},
         {env_password},
         "",
         "XOAUTH2",
         "cmd-tok"},
        {"account with both, --auth plain",
         with(account_both, {"--auth", "plain"}),
         {env_token},
         "",
         "PLAIN",
         "acct-pw"},
        {"account password command, --oauth-token-file",
         with(account_password, {"--oauth-token-file", token_file}),
         {env_token},
         "",
         "XOAUTH2",
         "file-tok"},
    };
    // Every case needs exactly one AUTH line. A secret from the wrong source or the wrong
    // mechanism is an unexpected line for the server, which shows in s.Errors().
    for (const Case& c : cases) {
        // For example, "PLAIN" with "file-pw" expects "AUTH PLAIN " + base64("\0joe\0file-pw").
        // The file held "file-pw\n" and "echo cmd-pw" prints "cmd-pw\n", so the trailing newline
        // of a file or command is not part of the secret.
        const std::string auth = c.mechanism == "PLAIN"
                                     ? "AUTH PLAIN " + B64(std::string("\0joe\0", 5) + c.secret)
                                     : "AUTH XOAUTH2 " + B64("user=joe\x01"
                                                             "auth=Bearer " +
                                                             c.secret + "\x01\x01");
        FakeServer s;
        // An empty offered field offers all three mechanisms, leaving the choice to the client.
        // The first case offers no XOAUTH2, so the leftover environment token has nothing to fall
        // back on.
        Offer(s, c.offered.empty() ? "AUTH PLAIN LOGIN XOAUTH2" : c.offered).Expect(auth).Send("235 ok");
        AcceptTransaction(s);
        s.Start();
        const ProgramResult r = RunSend(LoginArgs(s.Port(), c.extra), "", c.env);
        s.Wait();
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        // On failure the transcript shows which AUTH line actually arrived.
        EXPECT_TRUE(s.Errors().empty()) << c.what << ": " << s.Transcript();
    }
}

TEST(SendProgramAuth, RefusedTokenShowsTheServersJsonAndExits77) {
    const std::string json = R"({"status":"401","schemes":"bearer"})";
    FakeServer s;
    // The token itself is not checked here, only its mechanism. The server answers with a 334
    // whose text is the base64 of the JSON.
    Offer(s, "AUTH XOAUTH2").ExpectPrefix("AUTH XOAUTH2 ").Send("334 " + B64(json));
    // The client answers the 334 challenge with an empty line; only then comes the 535, after
    // which QUIT is expected.
    s.Expect("").Send("535 5.7.8 Username and Password not accepted").Expect("QUIT");
    s.Start();
    const ProgramResult r = RunSend(LoginArgs(s.Port(), {}), "", {"SMTPCLT_OAUTH_TOKEN=" + kToken});
    s.Wait();
    EXPECT_TRUE(s.Errors().empty());
    EXPECT_EQ(r.status, 77);
    // Only the first stderr line is compared. It joins the 535 text, without its code, with the
    // decoded JSON.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "smtpclt-send: 5.7.8 Username and Password not accepted; XOAUTH2 error: " + json + "\n");
}

TEST(SendProgramAuth, FailuresOfTheLoginSetUp) {
    TempDir files;
    // The first line of this file is empty, so it holds no token. The password-file case below
    // reuses it, and that case expects the error for combining --password-file with --auth
    // xoauth2.
    const std::string empty_token = files.Write("empty", "\nsecond\n");
    struct Case {
        const char* what;
        std::string offered;  // empty: no server contacted
        std::vector<std::string> extra;
        std::vector<std::string> env;
        int status;
        std::string err;
    } cases[] = {
        {"token file missing",
         "",
         {"--oauth-token-file", files.Path("none")},
         {},
         66,
         "smtpclt-send: Cannot open file"},
        {"token file without a token",
         "",
         {"--oauth-token-file", empty_token},
         {},
         64,
         "smtpclt-send: --oauth-token-file: no token on the first line of " + empty_token + "\n"},
        {"xoauth2 without a token",
         "",
         {"--auth", "xoauth2"},
         {"SMTPCLT_PASSWORD=pw"},
         64,
         "smtpclt-send: no token for --auth xoauth2: set SMTPCLT_OAUTH_TOKEN or use --oauth-token-file\n"},
        {"plain not offered",
         "AUTH LOGIN",
         {"--auth", "plain"},
         {"SMTPCLT_PASSWORD=pw"},
         76,
         "smtpclt-send: The server does not offer AUTH PLAIN.\n"},
        {"a password file for --auth xoauth2",
         "",
         {"--auth", "xoauth2", "--password-file", empty_token},
         {"SMTPCLT_OAUTH_TOKEN=t"},
         64,
         "smtpclt-send: --password-file cannot be used with --auth xoauth2; give --oauth-token-file or "
         "--oauth-token-command\n"},
        {"token but no XOAUTH2",
         "AUTH PLAIN LOGIN",
         {},
         {"SMTPCLT_OAUTH_TOKEN=t"},
         76,
         "smtpclt-send: The server does not offer AUTH XOAUTH2.\n"},
    };
    for (const Case& c : cases) {
        std::optional<FakeServer> s;
        // Cases with no offer fail before connecting, so port 1 is never dialled.
        int port = 1;  // never contacted
        if (!c.offered.empty()) {
            s.emplace();
            // The script ends at the offer and QUIT, so any AUTH line sent for a mechanism not
            // offered is reported in Errors().
            Offer(*s, c.offered).Expect("QUIT");
            s->Start();
            port = s->Port();
        }
        const ProgramResult r = RunSend(LoginArgs(port, c.extra), "", c.env);
        if (s) {
            s->Wait();
            EXPECT_TRUE(s->Errors().empty()) << c.what;
        }
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        // rfind(c.err, 0) == 0 holds only when stderr starts with c.err. This lets "Cannot open
        // file" match whatever path and reason follow.
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.what << ": " << r.err;
    }
}

// Through a real server (aiosmtpd) that refuses MAIL before a login: what it
// offers decides the mechanism, and the login it accepted is recorded.
TEST(SendProgramAuth, RealServerLogsInWithWhatItOffers) {
    struct Case {
        std::vector<std::string> offered;
        std::vector<std::string> extra;
        std::string mechanism;
    } cases[] = {
        {{"PLAIN"}, {}, "PLAIN"},
        {{"LOGIN"}, {}, "LOGIN"},
        {{}, {}, "PLAIN"},
        {{}, {"--auth", "login"}, "LOGIN"},
    };
    for (const Case& c : cases) {
        RealSmtpServer::Options options;
        // With auth_required the server refuses MAIL before a login, so status 0 alone shows that
        // a login took place.
        options.auth_required = true;
        // An empty list sets no mechanisms. For that setting the cases expect auto to choose PLAIN
        // and an explicit --auth login to give LOGIN.
        options.auth_mechanisms = c.offered;
        RealSmtpServer server(options);
        std::vector<std::string> args = {"-s",     "127.0.0.1",
                                         "-p",     std::to_string(server.Port()),
                                         "-u",     server.User(),
                                         "-f",     "alice@example.com",
                                         "-t",     "bob@example.com",
                                         "-S",     "Real login",
                                         "--body", "Hello"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ProgramResult r = RunSend(args, "", {"SMTPCLT_PASSWORD=" + server.Password()});
        EXPECT_EQ(r.status, 0) << c.mechanism << ": " << r.err;
        // ASSERT stops the case before Messages().at(0) would run on an empty list.
        ASSERT_TRUE(server.WaitForMessages(1)) << c.mechanism;
        const ReceivedMessage m = server.Messages().at(0);
        EXPECT_EQ(m.auth_user, server.User());
        EXPECT_EQ(m.auth_mechanism, c.mechanism);
        // The leading CR LF anchors the match to the start of a client line in the recorded
        // session.
        EXPECT_NE(m.session.find("\r\nAUTH " + c.mechanism), std::string::npos) << m.session;
        // Both PLAIN and LOGIN carry the password only base64-encoded, so its clear text never
        // appears in the session.
        EXPECT_EQ(m.session.find(server.Password()), std::string::npos);
    }
}

}  // namespace smtpclt::cli
