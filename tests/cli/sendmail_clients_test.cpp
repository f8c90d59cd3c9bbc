// Mail programs that hand their mail to a sendmail, each pointed at the built
// smtpclt-sendmail by the setting it offers, delivering through a real server
// (aiosmtpd): bsd-mailx (MAILRC with "set sendmail"), s-nail (-S mta=),
// neomutt (set sendmail, use_8bit_mime), git send-email
// (sendemail.smtpServer) and a cron-style pipe. A client that is not
// installed is skipped with the reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/support/ProgramRunner.h"
#include "cli/support/TempDir.h"
#include "common/RealSmtpServer.h"

namespace smtpclt::cli {

using test::RealSmtpServer;
using test::ReceivedMessage;

namespace {

// Why a client cannot be run; empty when it can.
std::string Missing(const std::string& program, const std::string& package) {
    if (::access(program.c_str(), X_OK) == 0) return "";
    return program + " is not installed (Debian package " + package + "; scripts/test.sh installs it)";
}

// A home and config folder of their own: the accounts file sends to the test
// server as alice@example.test, and bare names get example.test.
class SendmailClientsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_.Path("config/smtpclt"));
        std::filesystem::create_directories(dir_.Path("home"));
        dir_.Write(
            "config/smtpclt/accounts.conf",
            "default = test\n[account test]\nhost = 127.0.0.1\nport = " + std::to_string(server_.Port()) +
                "\nfrom = alice@example.test\ndomain = example.test\n");
        env_ = {"XDG_CONFIG_HOME=" + dir_.Path("config"), "HOME=" + dir_.Path("home"),
                "GIT_CONFIG_NOSYSTEM=1", "LC_ALL=C.UTF-8"};
    }

    // The one message the server got.
    ReceivedMessage Received(const ProgramResult& r) {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(server_.WaitForMessages(1)) << r.out << r.err;
        const std::vector<ReceivedMessage> messages = server_.Messages();
        return messages.empty() ? ReceivedMessage{} : messages.front();
    }

    TempDir dir_{"smtpclt_clients_"};
    RealSmtpServer server_;
    std::vector<std::string> env_;
};

bool HasField(const ReceivedMessage& m, const std::string& name) { return m.Top().Header(name) != nullptr; }

}  // namespace

TEST_F(SendmailClientsTest, BsdMailx) {
    if (const std::string why = Missing("/usr/bin/bsd-mailx", "bsd-mailx"); !why.empty()) GTEST_SKIP() << why;
    const std::string rc = dir_.Write("mailrc", std::string("set sendmail=") + SMTPCLT_SENDMAIL + "\n");
    std::vector<std::string> env = env_;
    env.push_back("MAILRC=" + rc);
    const ReceivedMessage m = Received(
        RunProgram("/usr/bin/bsd-mailx", {"-s", "report", "-c", "bob@y.test", "root"}, "body\n", env));
    EXPECT_EQ(m.mail_from, "alice@example.test");
    EXPECT_EQ(m.rcpt_tos, (std::vector<std::string>{"root@example.test", "bob@y.test"}));
    EXPECT_EQ(m.Top().Header("Subject")->decoded, "report");
    for (const char* name : {"Date", "Message-ID", "From"}) EXPECT_TRUE(HasField(m, name)) << name;
}

TEST_F(SendmailClientsTest, SNail) {
    if (const std::string why = Missing("/usr/bin/s-nail", "s-nail"); !why.empty()) GTEST_SKIP() << why;
    const ReceivedMessage m =
        Received(RunProgram("/usr/bin/s-nail",
                            {"-n", "-S", std::string("mta=") + SMTPCLT_SENDMAIL, "-S", "sendwait", "-r",
                             "alice@example.test", "-s", "hello", "-b", "hidden@z.test", "bob@y.test"},
                            "body\n", env_));
    EXPECT_EQ(m.mail_from, "alice@example.test");
    EXPECT_EQ(m.rcpt_tos, (std::vector<std::string>{"bob@y.test", "hidden@z.test"}));
    EXPECT_FALSE(HasField(m, "Bcc"));
    EXPECT_TRUE(HasField(m, "Message-ID"));
}

TEST_F(SendmailClientsTest, NeomuttWith8BitMime) {
    if (const std::string why = Missing("/usr/bin/neomutt", "neomutt"); !why.empty()) GTEST_SKIP() << why;
    // A wrapper notes the arguments neomutt passes, so -B8BITMIME is seen to arrive.
    const std::string wrapper =
        dir_.Write("sendmail-wrapper", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + dir_.Path("args") +
                                           "\"\nexec " + SMTPCLT_SENDMAIL + " \"$@\"\n");
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    const std::string muttrc =
        dir_.Write("muttrc", "set sendmail=\"" + wrapper +
                                 " -oem -oi\"\nset use_8bit_mime\nset from=alice@example.test\nset use_from\n"
                                 "set charset=utf-8\nset send_charset=utf-8\nset folder=" +
                                 dir_.Path("home") + "\nset record=\nset spoolfile=/dev/null\n");
    const ReceivedMessage m =
        Received(RunProgram("/usr/bin/neomutt", {"-n", "-F", muttrc, "-s", "caf\xC3\xA9", "--", "bob@y.test"},
                            "caf\xC3\xA9 at noon\n", env_));
    EXPECT_EQ(m.mail_from, "alice@example.test");
    EXPECT_EQ(m.rcpt_tos, (std::vector<std::string>{"bob@y.test"}));
    EXPECT_EQ(m.Top().payload, "caf\xC3\xA9 at noon\r\n");
    EXPECT_NE(m.session.find("BODY=8BITMIME"), std::string::npos);
    std::ifstream args_file(dir_.Path("args"));
    const std::string args((std::istreambuf_iterator<char>(args_file)), std::istreambuf_iterator<char>());
    EXPECT_NE(args.find("-B8BITMIME\n"), std::string::npos) << args;
}

TEST_F(SendmailClientsTest, GitSendEmail) {
    if (const std::string why = Missing("/usr/lib/git-core/git-send-email", "git-email"); !why.empty())
        GTEST_SKIP() << why;
    dir_.Write("home/.gitconfig", std::string("[user]\n\tname = Alice\n\temail = alice@example.test\n"
                                              "[sendemail]\n\tsmtpServer = ") +
                                      SMTPCLT_SENDMAIL + "\n\tconfirm = never\n");
    const std::string patch =
        dir_.Write("0001-fix.patch",
                   "From 0000000000000000000000000000000000000000 Mon Sep 17 00:00:00 2001\n"
                   "From: Alice <alice@example.test>\n"
                   "Date: Tue, 5 Mar 2024 09:07:03 +0100\n"
                   "Subject: [PATCH] Fix the thing\n"
                   "\n"
                   "A fix.\n"
                   "---\n"
                   " a | 2 +-\n"
                   "\n"
                   "diff --git a/a b/a\n"
                   "--- a/a\n"
                   "+++ b/a\n"
                   "@@ -1 +1 @@\n"
                   "-old\n"
                   "+new\n"
                   ".\n");
    // Run from the scratch home, outside any repository whose settings would win.
    const ReceivedMessage m = Received(RunProgram("/bin/sh",
                                                  {"-c",
                                                   "cd \"$0\" && exec git send-email --to=bob@y.test "
                                                   "--cc=carol@y.test --suppress-cc=self --quiet \"$1\"",
                                                   dir_.Path("home"), patch},
                                                  "", env_));
    EXPECT_EQ(m.mail_from, "alice@example.test");
    EXPECT_EQ(m.rcpt_tos, (std::vector<std::string>{"bob@y.test", "carol@y.test"}));
    EXPECT_EQ(m.Top().Header("Subject")->decoded, "[PATCH] Fix the thing");
    EXPECT_NE(m.data.find("\r\n+new\r\n.\r\n"), std::string::npos);
}

// cron runs the job through the shell and pipes its output, a whole message,
// to the sendmail with the user as the recipient.
TEST_F(SendmailClientsTest, CronStylePipe) {
    const ReceivedMessage m = Received(RunProgram(
        "/bin/sh", {"-c", std::string("printf 'Subject: x\\n\\nbody\\n' | ") + SMTPCLT_SENDMAIL + " root"},
        "", env_));
    EXPECT_EQ(m.mail_from, "alice@example.test");
    EXPECT_EQ(m.rcpt_tos, (std::vector<std::string>{"root@example.test"}));
    EXPECT_EQ(m.Top().Header("From")->decoded, "alice@example.test");
    EXPECT_TRUE(HasField(m, "Date"));
    EXPECT_TRUE(HasField(m, "Message-ID"));
    EXPECT_EQ(m.Top().payload, "body\r\n");
}

}  // namespace smtpclt::cli
