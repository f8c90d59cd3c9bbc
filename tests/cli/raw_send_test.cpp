// smtpclt-send --raw: a message another program wrote goes through a real
// server (aiosmtpd) byte for byte, with the envelope from the options, from
// the addresses after them (as git and mutt give them), or from the headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/support/ProgramRunner.h"
#include "cli/support/TempDir.h"
#include "common/RealSmtpServer.h"

namespace smtpclt::cli {

using test::RealSmtpServer;
using test::ReceivedMessage;

namespace {

// As mutt or git write it: LF line ends, a folded Bcc, a line that starts
// with "." and 8-bit text; nothing missing, so nothing is added.
const std::string kPrepared =
    "From: Alice <alice@example.com>\n"
    "To: Bob <bob@example.com>\n"
    "Cc: carol@example.com\n"
    "Bcc: dave@example.com,\n"
    "  erin@example.com\n"
    "Subject: Prepared\n"
    "Message-ID: <1@example.com>\n"
    "Date: Tue, 5 Mar 2024 09:07:03 +0100\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "Content-Transfer-Encoding: 8bit\n"
    "\n"
    "Caf\xC3\xA9 at noon.\n"
    ".hidden dot line\n"
    "Bcc: this line is body text\n";

std::string Crlf(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

struct Sent {
    ProgramResult result;
    ReceivedMessage message;
};

Sent SendRaw(const std::vector<std::string>& args, const std::string& input = "") {
    RealSmtpServer server;
    std::vector<std::string> all = {"-s", "127.0.0.1", "-p", std::to_string(server.Port())};
    all.insert(all.end(), args.begin(), args.end());
    Sent sent{RunSend(all, input), {}};
    if (sent.result.status == 0 && server.WaitForMessages(1)) sent.message = server.Messages().at(0);
    return sent;
}

}  // namespace

TEST(RawSend, EnvelopeFromTheCommandLineLeavesTheMessageAsItStands) {
    TempDir dir;
    const std::string file = dir.Write("prepared.eml", kPrepared);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        std::vector<std::string> recipients;
    } cases[] = {
        {"file and -t",
         {"--raw", file, "-f", "alice@example.com", "-t", "bob@example.com"},
         "",
         {"bob@example.com"}},
        {"stdin",
         {"--raw", "-f", "alice@example.com", "-t", "bob@example.com", "-b", "x@example.com"},
         kPrepared,
         {"bob@example.com", "x@example.com"}},
        // git send-email --sendmail-cmd appends -i and the recipients.
        {"git",
         {"--raw", "-f", "alice@example.com", "-i", "bob@example.com", "carol@example.com"},
         kPrepared,
         {"bob@example.com", "carol@example.com"}},
        // mutt appends -- and the recipients.
        {"mutt",
         {"--raw", "-", "-f", "alice@example.com", "-oi", "--", "bob@example.com"},
         kPrepared,
         {"bob@example.com"}},
    };
    for (const Case& c : cases) {
        const Sent sent = SendRaw(c.args, c.input);
        ASSERT_EQ(sent.result.status, 0) << c.what << ": " << sent.result.err;
        EXPECT_EQ(sent.message.mail_from, "alice@example.com") << c.what;
        EXPECT_EQ(sent.message.rcpt_tos, c.recipients) << c.what;
        // Line ends and the dot rule only (the server undoes the dots).
        EXPECT_EQ(sent.message.data, Crlf(kPrepared)) << c.what;
        EXPECT_NE(sent.message.session.find("\r\n..hidden dot line\r\n"), std::string::npos) << c.what;
        EXPECT_NE(sent.message.session.find(" BODY=8BITMIME"), std::string::npos) << c.what;
    }
}

// As "sendmail -t": the envelope from the headers, and Bcc (with its
// continuation line) gone from what is delivered; -f still wins.
TEST(RawSend, EnvelopeFromHeadersRemovesBcc) {
    std::string expected = kPrepared;
    expected.erase(expected.find("Bcc: dave"),
                   std::string("Bcc: dave@example.com,\n  erin@example.com\n").size());
    const Sent sent = SendRaw({"--raw", "--envelope-from-headers"}, kPrepared);
    ASSERT_EQ(sent.result.status, 0) << sent.result.err;
    EXPECT_EQ(sent.message.mail_from, "alice@example.com");
    EXPECT_EQ(sent.message.rcpt_tos, (std::vector<std::string>{"bob@example.com", "carol@example.com",
                                                               "dave@example.com", "erin@example.com"}));
    EXPECT_EQ(sent.message.data, Crlf(expected));
    EXPECT_EQ(sent.message.data.find("dave"), std::string::npos);

    const Sent bounce = SendRaw({"--raw", "--envelope-from-headers", "-f", "bounces@example.com"}, kPrepared);
    ASSERT_EQ(bounce.result.status, 0) << bounce.result.err;
    EXPECT_EQ(bounce.message.mail_from, "bounces@example.com");
}

TEST(RawSend, RefusedCombinations) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"-s", "h", "--raw", "-f", "a@example.com", "-t", "b@example.com", "-S", "x"},
         "--raw sends the message as it stands; -S cannot be used with it"},
        {{"-s", "h", "--raw", "-f", "a@example.com", "-t", "b@example.com", "--attach", "f"},
         "--raw sends the message as it stands; --attach cannot be used with it"},
        {{"-s", "h", "--raw", "-t", "b@example.com"},
         "--raw: no sender; give -f (or --envelope-from-headers)"},
        {{"-s", "h", "--raw", "-f", "a@example.com"},
         "--raw: no recipient; give -t or addresses after the options"},
        {{"-s", "h", "--envelope-from-headers", "-f", "a@example.com", "-t", "b@example.com", "--body", "x"},
         "--envelope-from-headers needs --raw"},
        {{"-s", "h", "-f", "a@example.com", "b@example.com"}, "unexpected argument 'b@example.com'"},
        {{"-s", "h", "--raw-as-is", "-f", "a@example.com", "-t", "b@example.com", "--body", "x"},
         "--raw-as-is needs --raw"},
        {{"-s", "h", "--raw", "--check"}, "--check and --raw cannot be used together"},
    };
    for (const Case& c : cases) {
        const ProgramResult r = RunSend(c.args, "Subject: s\n\nbody\n");
        EXPECT_EQ(r.status, 64) << r.err;
        EXPECT_EQ(r.err, "smtpclt-send: " + c.error + "\n");
    }
}

// A header line the prepared message cannot break: CR or LF in -f is refused
// before anything is sent, as for a message of the program's own.
TEST(RawSend, InjectionInTheEnvelopeIsRefused) {
    const ProgramResult r = RunSend(
        {"--dry-run", "--raw", "-f", "a@example.com\r\nRCPT TO:<x@evil.example>", "-t", "b@example.com"},
        "Subject: s\n\nbody\n");
    EXPECT_EQ(r.status, 64) << r.err;
    EXPECT_TRUE(r.out.empty());
}

}  // namespace smtpclt::cli
