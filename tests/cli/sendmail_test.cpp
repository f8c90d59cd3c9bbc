// smtpclt-sendmail: sendmail's command line as mailx, mutt, git and cron give
// it, the server from the accounts file, delivered through a real server
// (aiosmtpd): the envelope, and the message with Bcc gone and the missing
// fields added.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "cli/support/ProgramRunner.h"
#include "cli/support/TempDir.h"
#include "common/RealSmtpServer.h"

namespace smtpclt::cli {

using test::RealSmtpServer;
using test::ReceivedMessage;

namespace {

// An accounts file in a config folder of its own: "main" is the default and
// has a domain; "other" has neither, and its own HELO name to tell it apart.
class SendmailTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_.Path("smtpclt"));
        const std::string port = std::to_string(server_.Port());
        dir_.Write("smtpclt/accounts.conf",
                   "default = main\n"
                   "[account main]\n"
                   "host = 127.0.0.1\nport = " +
                       port +
                       "\nfrom = alice@example.test\ndomain = example.test\n"
                       "helo = main.test\n"
                       "[account other]\n"
                       "host = 127.0.0.1\nport = " +
                       port +
                       "\nfrom = Other <other@elsewhere.test>\nhelo = other.test\n"
                       "[account plain]\n"
                       "host = 127.0.0.1\nport = " +
                       port + "\nraw_complete = off\nhelo = plain.test\n");
        env_ = {"XDG_CONFIG_HOME=" + dir_.Path("")};
    }

    struct Sent {
        ProgramResult result;
        ReceivedMessage message;
    };
    Sent Send(const std::vector<std::string>& args, const std::string& input) {
        Sent sent{RunSendmail(args, input, env_), {}};
        if (sent.result.status == 0 && server_.WaitForMessages(++count_))
            sent.message = server_.Messages().at(count_ - 1);
        return sent;
    }

    TempDir dir_{"smtpclt_sendmail_"};
    RealSmtpServer server_;
    std::vector<std::string> env_;
    std::size_t count_ = 0;
};

std::string Crlf(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// The field lines smtpclt-sendmail adds, then the message as given.
void ExpectCompleted(const std::string& data, const std::string& from_line, const std::string& given,
                     const std::string& what) {
    const std::regex added(
        "Date: [A-Z][a-z]{2}, [0-9]{1,2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} [+-][0-9]{4}\r\n"
        "Message-ID: <[A-Za-z0-9.]+@[A-Za-z.]+>\r\n" +
        (from_line.empty() ? std::string()
                           : std::regex_replace(from_line, std::regex("[.<>()]"), "\\$&") + "\r\n"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(data, m, added, std::regex_constants::match_continuous)) << what << ":\n"
                                                                                           << data;
    EXPECT_EQ(data.substr(m.length()), Crlf(given)) << what;
}

}  // namespace

TEST_F(SendmailTest, CallersCommandLines) {
    const std::string headed =
        "To: root, bob@y.test\nCc: Carol <carol@Y.test>\nBcc: hidden@z.test\nSubject: x\n\nbody\n";
    const std::string headed_sent = "To: root, bob@y.test\nCc: Carol <carol@Y.test>\nSubject: x\n\nbody\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        std::string helo;
        std::string mail_from;
        std::vector<std::string> rcpt_tos;
        std::string from_line;  // the From added
        std::string sent;       // the message after the added fields
    } cases[] = {
        // bsd-mailx: always -i -t; root gets the account's domain.
        {"mailx",
         {"-i", "-t"},
         headed,
         "main.test",
         "alice@example.test",
         {"root@example.test", "bob@y.test", "carol@Y.test", "hidden@z.test"},
         "From: alice@example.test",
         headed_sent},
        // ...with -r: the account whose from it is, and its from's domain.
        {"mailx -r",
         {"-i", "-t", "-f", "other@ELSEWHERE.test"},
         headed,
         "other.test",
         "other@ELSEWHERE.test",
         {"root@ELSEWHERE.test", "bob@y.test", "carol@Y.test", "hidden@z.test"},
         "From: other@ELSEWHERE.test",
         headed_sent},
        // The recipients of the header also given as operands go once each.
        {"-t and operands",
         {"-t", "-i", "--", "bob@y.test", "carol@y.test", "dave@y.test"},
         headed,
         "main.test",
         "alice@example.test",
         {"bob@y.test", "carol@y.test", "dave@y.test", "root@example.test", "hidden@z.test"},
         "From: alice@example.test",
         headed_sent},
        // Debian's cron: -FCronDaemon -i -B8BITMIME -oem and the user.
        {"cron",
         {"-FCronDaemon", "-i", "-B8BITMIME", "-oem", "root"},
         "Subject: x\n\nbody \xC3\xA9\n",
         "main.test",
         "alice@example.test",
         {"root@example.test"},
         "From: \"CronDaemon\" <alice@example.test>",
         "Subject: x\n\nbody \xC3\xA9\n"},
        // A bare sender name is qualified like a bare recipient.
        {"-f root",
         {"-i", "-f", "root", "root"},
         "Subject: x\n\nbody\n",
         "main.test",
         "root@example.test",
         {"root@example.test"},
         "From: root@example.test",
         "Subject: x\n\nbody\n"},
        // neomutt with use_8bit_mime, and -N/-R.
        {"neomutt",
         {"-B", "8BITMIME", "-oem", "-oi", "-N", "failure,delay", "-R", "hdrs", "--", "bob@y.test"},
         "From: Alice <alice@example.test>\nTo: bob@y.test\nBcc: me@example.test\nSubject: s\n\n\xC3\xA9\n",
         "main.test",
         "alice@example.test",
         {"bob@y.test"},
         "",
         "From: Alice <alice@example.test>\nTo: bob@y.test\nSubject: s\n\n\xC3\xA9\n"},
        // git send-email: -i and the recipients, one of them a list.
        {"git",
         {"-i", "bob@y.test", "carol@y.test, Dave <dave@y.test>"},
         "From: Alice <alice@example.test>\nSubject: [PATCH] x\n\ndiff\n.\n",
         "main.test",
         "alice@example.test",
         {"bob@y.test", "carol@y.test", "dave@y.test"},
         "",
         "From: Alice <alice@example.test>\nSubject: [PATCH] x\n\ndiff\n.\n"},
    };
    for (const Case& c : cases) {
        const Sent sent = Send(c.args, c.input);
        ASSERT_EQ(sent.result.status, 0) << c.what << ": " << sent.result.err;
        EXPECT_EQ(sent.message.helo, c.helo) << c.what;
        EXPECT_EQ(sent.message.mail_from, c.mail_from) << c.what;
        EXPECT_EQ(sent.message.rcpt_tos, c.rcpt_tos) << c.what;
        ExpectCompleted(sent.message.data, c.from_line, c.sent, c.what);
    }
}

// raw_complete = off sends the bytes as given (but Bcc still leaves); no
// account from: the sender is USER@HOSTNAME.
TEST_F(SendmailTest, AsIsAccountAndLocalSender) {
    const Sent sent = Send({"--account", "plain", "-t"}, "To: bob@y.test\nBcc: c@y.test\nSubject: s\n\nb\n");
    ASSERT_EQ(sent.result.status, 0) << sent.result.err;
    EXPECT_EQ(sent.message.data, Crlf("To: bob@y.test\nSubject: s\n\nb\n"));
    EXPECT_TRUE(std::regex_match(sent.message.mail_from, std::regex("[^@]+@[^@]+")))
        << sent.message.mail_from;
    EXPECT_EQ(sent.message.rcpt_tos, (std::vector<std::string>{"bob@y.test", "c@y.test"}));
}

// -v shows the dialogue on stderr, as smtpclt-send --trace does.
TEST_F(SendmailTest, VerboseShowsTheDialogue) {
    const Sent sent = Send({"-v", "-i", "bob@y.test"}, "Subject: s\n\nb\n");
    ASSERT_EQ(sent.result.status, 0) << sent.result.err;
    EXPECT_NE(sent.result.err.find("MAIL FROM:<alice@example.test>"), std::string::npos) << sent.result.err;
    EXPECT_NE(sent.result.err.find("RCPT TO:<bob@y.test>"), std::string::npos) << sent.result.err;
    const Sent quiet = Send({"-i", "bob@y.test"}, "Subject: s\n\nb\n");
    ASSERT_EQ(quiet.result.status, 0) << quiet.result.err;
    EXPECT_EQ(quiet.result.err, "");
}

// Installed as /usr/sbin/sendmail it runs through a link of that name.
TEST_F(SendmailTest, RunsThroughALinkNamedSendmail) {
    const std::string link = dir_.Path("sendmail");
    std::filesystem::create_symlink(SMTPCLT_SENDMAIL, link);
    const ProgramResult r = RunProgram(link, {"-i", "bob@y.test"}, "Subject: s\n\nb\n", env_);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(server_.WaitForMessages(1));
    EXPECT_EQ(server_.Messages().at(0).rcpt_tos, (std::vector<std::string>{"bob@y.test"}));
}

TEST_F(SendmailTest, RefusedCommandLines) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string error;
    } cases[] = {
        {{"-X", "bob@y.test"}, "Subject: s\n\nb\n", 64, "unknown option -X"},
        {{"-B", "9BIT", "bob@y.test"}, "Subject: s\n\nb\n", 64, "-B: '9BIT' is not one of 7BIT, 8BITMIME"},
        {{"-N", "sometimes", "bob@y.test"},
         "Subject: s\n\nb\n",
         64,
         "-N: 'sometimes' is not never, or a list of success, failure and delay"},
        {{"-f"}, "", 64, "-f needs a value"},
        {{"-i"}, "Subject: s\n\nb\n", 64, "no recipient: give addresses, or -t to take them from the header"},
        {{"bob@y.test"}, "", 64, "--raw: the message is empty"},
        {{"-t"},
         "To: b@y.test <c@y.test>\n\nb\n",
         64,
         "Cannot read the address list 'b@y.test <c@y.test>': expected a comma between two addresses."},
        {{"--account", "none", "bob@y.test"}, "Subject: s\n\nb\n", 78, ""},
    };
    for (const Case& c : cases) {
        const ProgramResult r = RunSendmail(c.args, c.input, env_);
        EXPECT_EQ(r.status, c.status) << c.args.front() << ": " << r.err;
        if (!c.error.empty()) {
            EXPECT_EQ(r.err, "smtpclt-sendmail: " + c.error + "\n");
        }
    }
    EXPECT_TRUE(server_.Messages().empty());

    // The two settings of its own in the accounts file are checked like the
    // others, and the server can come from nowhere else.
    struct Config {
        std::string text;
        std::string error;  // after the file's path
    } configs[] = {
        {"default = a\n[account a]\nhost = 127.0.0.1\nraw_complete = maybe\n",
         ":4: raw_complete: 'maybe' is not one of on, off"},
        {"default = a\n[account a]\nfrom = a@example.test\n", ": account 'a' has no host"},
    };
    for (const Config& c : configs) {
        const std::string path = dir_.Write("bad.conf", c.text);
        const ProgramResult r = RunSendmail({"--config", path, "root"}, "Subject: s\n\nb\n", env_);
        EXPECT_EQ(r.status, 78);
        EXPECT_EQ(r.err, "smtpclt-sendmail: " + path + c.error + "\n");
    }
}

}  // namespace smtpclt::cli
