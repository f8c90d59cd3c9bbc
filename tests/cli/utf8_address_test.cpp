// smtpclt-send with internationalised addresses: the refusal of a UTF-8 local
// part by a server without SMTPUTF8 (exit 76), a domain with no ASCII form
// (exit 64), and round trips through a real server (aiosmtpd) with SMTPUTF8
// and without it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/support/ProgramRunner.h"
#include "common/FakeServer.h"
#include "common/RealSmtpServer.h"

namespace smtpclt::cli {

using test::FakeServer;
using test::RealSmtpServer;
using test::ReceivedMessage;
using test::ReceivedPart;

namespace {

const std::string kBuecher =
    "b\xC3\xBC"
    "cher.example";  // bücher.example
const std::string kAce = "xn--bcher-kva.example";
const std::string kBuerger =
    "b\xC3\xBC"
    "rger";  // bürger
const std::string kJuergen =
    "J\xC3\xBC"
    "rgen";  // Jürgen

std::vector<std::string> Args(int port, const std::string& from, const std::string& to) {
    return {"-s", "127.0.0.1", "-p", std::to_string(port), "--helo", "client.test", "-f",   from, "-t",
            to,   "-S",        "Hi", "--read-timeout",     "5000",   "--body",      "Hello"};
}

}  // namespace

TEST(Utf8AddressProgram, FailuresBeforeMail) {
    struct Case {
        const char* what;
        std::string to;
        int status;
        std::string err;
    } cases[] = {
        {"UTF-8 local part, no SMTPUTF8", kBuerger + "@example.org", 76,
         "smtpclt-send: The server does not accept UTF-8 addresses (SMTPUTF8): " + kBuerger +
             "@example.org.\n"},
        {"a domain with no ASCII form", "bob@-" + kBuecher, 64, ""},
    };
    for (const auto& c : cases) {
        if (c.status == 64) {
            // A malformed address is refused before the connect.
            FakeServer idle;
            const ProgramResult r = RunSend(Args(idle.Port(), "alice@example.com", c.to));
            EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
            continue;
        }
        FakeServer s;
        s.Send("220 fake").ReadLine().Send("250-fake").Send("250 8BITMIME").Expect("QUIT");
        s.Start();
        const ProgramResult r = RunSend(Args(s.Port(), "alice@example.com", c.to));
        s.Wait();
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err) << c.what;
        }
        EXPECT_TRUE(s.Errors().empty()) << c.what;
    }
}

TEST(Utf8AddressProgram, RoundTripThroughARealServer) {
    struct Case {
        bool smtp_utf8;
        std::string from;
        std::string to;
        std::string mail_from;  // as the server received it
        std::string rcpt_to;
        std::string mail_path;  // on the wire, before the parameters
        std::string from_header;
        std::string to_header;
    } cases[] = {
        {true, kJuergen + " <" + kBuerger + "@" + kBuecher + ">", "bob@" + kBuecher, kBuerger + "@" + kAce,
         "bob@" + kAce, "MAIL FROM:<" + kBuerger + "@" + kAce + ">",
         kJuergen + " <" + kBuerger + "@" + kBuecher + ">", "bob@" + kBuecher},
        // The server's strict ASCII mode would refuse any UTF-8 in the envelope.
        {false, kJuergen + " <alice@" + kBuecher + ">", "bob@" + kBuecher, "alice@" + kAce, "bob@" + kAce,
         "MAIL FROM:<alice@" + kAce + ">", kJuergen + " <alice@" + kAce + ">", "bob@" + kAce},
    };
    for (const auto& c : cases) {
        RealSmtpServer::Options options;
        options.smtp_utf8 = c.smtp_utf8;
        RealSmtpServer server(options);
        const ProgramResult r = RunSend(Args(server.Port(), c.from, c.to));
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(server.WaitForMessages(1)) << c.mail_path;
        const ReceivedMessage m = server.Messages().at(0);
        EXPECT_EQ(m.mail_from, c.mail_from);
        EXPECT_EQ(m.rcpt_tos, std::vector<std::string>{c.rcpt_to});
        // SMTPUTF8 comes after the other parameters (here SIZE), and only with UTF-8 addresses.
        const std::size_t mail = m.session.find("\r\nMAIL FROM:");
        ASSERT_NE(mail, std::string::npos) << m.session;
        const std::string mail_line = m.session.substr(mail + 2, m.session.find("\r\n", mail + 2) - mail - 2);
        EXPECT_EQ(mail_line.rfind(c.mail_path + " SIZE=", 0), 0u) << mail_line;
        EXPECT_EQ(mail_line.ends_with(" SMTPUTF8"), c.smtp_utf8) << mail_line;
        const ReceivedPart& top = m.Top();
        ASSERT_NE(top.Header("From"), nullptr);
        ASSERT_NE(top.Header("To"), nullptr);
        EXPECT_EQ(top.Header("From")->decoded, c.from_header);
        EXPECT_EQ(top.Header("To")->decoded, c.to_header);
        EXPECT_EQ(top.Header("To")->raw, c.to_header);
        EXPECT_TRUE(top.defects.empty());
    }
}

}  // namespace smtpclt::cli
