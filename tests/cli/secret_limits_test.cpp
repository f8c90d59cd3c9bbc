// The bounds on everything smtpclt-send waits for before it connects:
// password and token commands (a time-out that kills their process group,
// a bounded first line) and the files read for secrets and settings
// (regular files only, at most 64 KiB, a FIFO refused without waiting).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "cli/support/ProgramRunner.h"
#include "cli/support/SendArgs.h"
#include "cli/support/TempDir.h"

namespace smtpclt::cli {

namespace {

// Gone, or a zombie no one has reaped yet.
bool ProcessEnded(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z';
}

}  // namespace

TEST(SecretLimits, CommandsAndFilesThatWouldHoldTheProgramFailBeforeItConnects) {
    const int port = 1;  // never contacted: each case ends before the connect
    TempDir dir;
    const std::string fifo = dir.Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = dir.Write("big", std::string(70000, 'p'));
    const std::string conf =
        dir.Write("accounts.conf", "[account slow]\nsecret_timeout = 1\npassword_command = sleep 100\n");
    ASSERT_EQ(chmod(conf.c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> extra;
        int status;
        std::string error;  // the whole of stderr
    } cases[] = {
        {{"--password-command", "sleep 100", "--secret-timeout", "1"},
         77,
         "smtpclt-send: --password-command: the command did not end within 1 s (--secret-timeout); it was "
         "stopped\n"},
        // A first line comes at once, but the command never ends.
        {{"--password-command", "yes pw", "--secret-timeout", "1"},
         77,
         "smtpclt-send: --password-command: the command did not end within 1 s (--secret-timeout); it was "
         "stopped\n"},
        {{"--auth", "xoauth2", "--oauth-token-command", "sleep 100", "--secret-timeout=1"},
         77,
         "smtpclt-send: --oauth-token-command: the command did not end within 1 s (--secret-timeout); it was "
         "stopped\n"},
        {{"--config", conf, "--account", "slow"},
         77,
         "smtpclt-send: " + conf +
             ":3: password_command: the command did not end within 1 s "
             "(--secret-timeout); it was stopped\n"},
        {{"--password-command", "cat /dev/zero"},
         77,
         "smtpclt-send: --password-command: the command printed more than 4096 bytes without a line break\n"},
        {{"--password-command", "printf %04097d 0"},
         77,
         "smtpclt-send: --password-command: the command printed more than 4096 bytes without a line break\n"},
        {{"--password-command", "echo pw", "--secret-timeout", "0"},
         64,
         "smtpclt-send: --secret-timeout: 0 is not between 1 and 86400\n"},
        {{"--password-file", "/dev/zero"},
         66,
         "smtpclt-send: Cannot open file \"/dev/zero\". It is not a regular file.\n"},
        {{"--password-file", fifo},
         66,
         "smtpclt-send: Cannot open file \"" + fifo + "\". It is not a regular file.\n"},
        {{"--oauth-token-file", fifo},
         66,
         "smtpclt-send: Cannot open file \"" + fifo + "\". It is not a regular file.\n"},
        {{"--password-file", big},
         66,
         "smtpclt-send: Cannot open file \"" + big + "\". It is larger than 64 KiB.\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> extra = {"-u", "joe"};
        extra.insert(extra.end(), c.extra.begin(), c.extra.end());
        const ProgramResult r = RunSend(SendArgs(port, extra), "", {}, 20000);
        EXPECT_FALSE(r.timed_out) << c.error;
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.error);
    }
}

// The time-out ends what the command started, not just its shell.
TEST(SecretLimits, TheTimeOutKillsTheCommandsProcessGroup) {
    TempDir dir;
    const std::string pid_file = dir.Path("pid");
    const ProgramResult r = RunSend(SendArgs(1, {"-u", "joe", "--secret-timeout", "1", "--password-command",
                                                 "sleep 100 & echo $! > " + pid_file + "; wait; echo late"}),
                                    "", {}, 20000);
    EXPECT_EQ(r.status, 77) << r.err;
    std::ifstream in(pid_file);
    pid_t pid = 0;
    ASSERT_TRUE(in >> pid);
    bool ended = false;
    for (int i = 0; i < 100 && !(ended = ProcessEnded(pid)); ++i) usleep(50 * 1000);
    EXPECT_TRUE(ended) << "sleep " << pid << " still runs";
    if (!ended) ::kill(pid, SIGKILL);
}

}  // namespace smtpclt::cli
