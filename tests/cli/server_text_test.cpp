// What a server says reaches the terminal only as printable text: escape
// sequences, CR and other controls in a greeting, a reply, the XOAUTH2 error
// JSON, --check's lines and --trace show as \xNN; and the warning before a
// login in clear text to a host off this machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/ClearTextLogin.h"
#include "cli/support/ProgramRunner.h"
#include "cli/support/SendArgs.h"
#include "common/FakeServer.h"
#include "mime/Base64Encoder.h"

namespace smtpclt::cli {

using test::FakeServer;

namespace {

// Clears the screen, sets the window title, rings and returns the cursor.
const std::string kNasty = "\x1b[2J\x1b]0;owned\x07\rX\xc2\x9b";
const std::string kShown = "\\x1B[2J\\x1B]0;owned\\x07\\x0DX\\u009B";
// The error line turns the CR into a line break, and the line breaks into "; ".
const std::string kShownOnOneLine = "\\x1B[2J\\x1B]0;owned\\x07; X\\u009B";

bool HasControl(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7f ||
            (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f))
            return true;
    }
    return false;
}

}  // namespace

TEST(ServerText, ControlCharactersNeverReachTheTerminal) {
    const std::string json = "{\"status\":\"401\",\"note\":\"" + kNasty + "\"}";
    const auto refused_sender = [&](FakeServer& s) {
        s.Send("220 fake " + kNasty)
            .Expect("EHLO me.test")
            .Send("250 fake")
            .Expect("RSET")
            .Send("250 ok")
            .Expect("MAIL FROM:<alice@example.com>")
            .Send("550 5.1.0 no " + kNasty)
            .Expect("QUIT");
    };
    struct Case {
        const char* what;
        std::function<void(FakeServer&)> script;
        std::vector<std::string> extra;
        std::vector<std::string> env;
        std::string in_err;  // part of stderr
        std::string in_out;  // part of stdout
    } cases[] = {
        {"refused sender",
         refused_sender,
         {"--trace"},
         {},
         "smtpclt-send: 5.1.0 no " + kShownOnOneLine + "\n",
         ""},
        {"trace of the greeting", refused_sender, {"--trace"}, {}, "< 220 fake " + kShown + "\n", ""},
        {"trace of the reply", refused_sender, {"--trace"}, {}, "< 550 5.1.0 no " + kShown + "\n", ""},
        {"XOAUTH2 error JSON",
         [&](FakeServer& s) {
             s.Send("220 fake")
                 .Expect("EHLO me.test")
                 .Send("250-fake")
                 .Send("250 AUTH XOAUTH2")
                 .Expect("RSET")
                 .Send("250 ok")
                 .ExpectPrefix("AUTH XOAUTH2 ")
                 .Send("334 " + mime::EncodeTextByClass<mime::Base64Encoder>(json))
                 .Expect("")
                 .Send("535 5.7.8 refused")
                 .Expect("QUIT");
         },
         {"-u", "joe"},
         {"SMTPCLT_OAUTH_TOKEN=tok"},
         "XOAUTH2 error: {\"status\":\"401\",\"note\":\"" + kShownOnOneLine + "\"}\n",
         ""},
        {"--check greeting",
         [&](FakeServer& s) {
             s.Send("220 fake " + kNasty)
                 .Expect("EHLO me.test")
                 .Send("250 fake")
                 .Expect("QUIT")
                 .Send("221 bye");
         },
         {"--check"},
         {},
         "",
         "Greeting: fake " + kShown + "\n"},
    };
    for (const Case& c : cases) {
        FakeServer s;
        c.script(s);
        s.Start();
        std::vector<std::string> extra = {"--helo", "me.test"};
        extra.insert(extra.end(), c.extra.begin(), c.extra.end());
        const ProgramResult r = RunSend(SendArgs(s.Port(), extra), "", c.env);
        s.Wait();
        EXPECT_TRUE(s.Errors().empty()) << c.what << ": " << s.Transcript();
        EXPECT_NE(r.err.find(c.in_err), std::string::npos) << c.what << ": " << r.err;
        EXPECT_NE(r.out.find(c.in_out), std::string::npos) << c.what << ": " << r.out;
        EXPECT_FALSE(HasControl(r.err)) << c.what << ": " << r.err;
        EXPECT_FALSE(HasControl(r.out)) << c.what << ": " << r.out;
    }
}

TEST(ClearTextLogin, LoopbackIsKnownWithoutALookup) {
    const std::pair<std::string, bool> cases[] = {
        {"localhost", true}, {"LocalHost", true},         {"127.0.0.1", true},          {"127.8.9.10", true},
        {"::1", true},       {"::ffff:127.0.0.1", true},  {"128.0.0.1", false},         {"10.0.0.1", false},
        {"::2", false},      {"mail.example.com", false}, {"localhost.example", false}, {"", false},
    };
    for (const auto& [host, loopback] : cases) EXPECT_EQ(IsLoopbackHost(host), loopback) << host;
}

// The logins of a session as it tells them; the warning comes once, at the
// first login without TLS, and names STARTTLS only when the server offered it.
TEST(ClearTextLogin, WarnsAtTheLoginOfAClearTextSessionOffThisMachine) {
    const smtp::LoginStart offered{false, true};
    const smtp::LoginStart clear{false, false};
    const smtp::LoginStart encrypted{true, false};
    const std::string base =
        "warning: the login to mx.example goes without TLS; anyone on the way can read the "
        "password or token";
    struct Case {
        std::string host;
        std::vector<smtp::LoginStart> logins;
        std::vector<std::string> warnings;
    } cases[] = {
        {"mx.example", {offered, offered}, {base + "; the server offers STARTTLS: use --tls starttls"}},
        {"mx.example", {clear}, {base}},
        {"mx.example", {}, {}},
        {"mx.example", {encrypted}, {}},
        {"127.0.0.1", {offered}, {}},
        {"localhost", {clear}, {}},
    };
    for (const Case& c : cases) {
        ClearTextLogin watch(c.host);
        std::vector<std::string> warnings;
        for (const smtp::LoginStart& login : c.logins)
            if (std::string w = watch.Observe(login); !w.empty()) warnings.push_back(w);
        EXPECT_EQ(warnings, c.warnings) << c.host;
    }
}

}  // namespace smtpclt::cli
