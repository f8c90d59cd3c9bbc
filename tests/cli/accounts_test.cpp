// Accounts for the command line: the file's rules and errors, which settings
// win, the refusal of a secret in a file others can read, and password and
// token commands (success, failure, empty output) through the program.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/AccountsFile.h"
#include "cli/CommandLine.h"
#include "cli/support/ProgramRunner.h"
#include "cli/support/SendArgs.h"
#include "cli/support/TempDir.h"
#include "common/FakeServer.h"
#include "common/RealSmtpServer.h"
#include "mime/Base64Encoder.h"

namespace smtpclt::cli {

using test::FakeServer;
using test::RealSmtpServer;
using test::ReceivedMessage;

namespace {

const char kAccounts[] =
    "# two servers\n"
    "default = home\n"
    "\n"
    "[account home]\n"
    "host = 127.0.0.1\n"
    "port = 2525\n"
    "from = me@home.example\n"
    "from_name = Me At Home\n"
    "helo = laptop.home\n"
    "\n"
    "[account work]\n"
    "host = smtp.work.example\n"
    "tls = starttls\n"
    "user = me@work.example\n"
    "auth = plain\n"
    "cafile = /etc/work-ca.pem\n"
    "from = me@work.example\n";

// Every case is parsed under the same fixed path, so expected messages can spell out the
// "path:line:" prefix. The sentinel "(accepted)" stands for a parse that threw nothing.
std::string ErrorOf(const std::string& text) {
    try {
        AccountsFile::Parse(text, "/cfg/accounts.conf");
    } catch (const AccountsError& e) {
        return e.Message();
    }
    return "(accepted)";
}

}  // namespace

TEST(AccountsFile, ReadsAccountsAndTheDefault) {
    const AccountsFile file = AccountsFile::Parse(kAccounts, "f");
    EXPECT_EQ(file.default_account(), "home");
    const std::vector<AccountSetting>& work = file.Account("work");
    // Only work's six key = value lines are counted; its header line and the blank line before it
    // are not. Each setting keeps the 1-based line it came from in the whole file.
    ASSERT_EQ(work.size(), 6u);
    EXPECT_EQ(work[0].key, "host");
    EXPECT_EQ(work[0].value, "smtp.work.example");
    EXPECT_EQ(work[0].line, 12);
    // No account here has a password or token command, so the file holds no secret.
    EXPECT_FALSE(file.HoldsSecret());
    // A name the file does not define throws rather than yielding an empty list.
    EXPECT_THROW(file.Account("play"), AccountsError);
}

TEST(AccountsFile, ErrorsNameTheFileAndLine) {
    // Among the cases: an empty value still counts as given, so a second host is a duplicate, but
    // the same key in two accounts is fine. A default naming an undefined account is reported on
    // the default's own line. CRLF endings and comments starting with `;` or with an indented `#`
    // are accepted.
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"[account a]\nhost = h\nsmtp_port = 1\n", "/cfg/accounts.conf:3: unknown setting 'smtp_port'"},
        {"host = h\n",
         "/cfg/accounts.conf:1: 'host' belongs in an account; only 'default' stands before the first"},
        {"[account a]\njust words\n", "/cfg/accounts.conf:2: expected 'name = value' or '[account NAME]'"},
        {"[server a]\n", "/cfg/accounts.conf:1: expected '[account NAME]'"},
        {"[account]\n", "/cfg/accounts.conf:1: expected '[account NAME]'"},
        {"[account a\n", "/cfg/accounts.conf:1: expected '[account NAME]'"},
        {"[account a]\n[account a]\n", "/cfg/accounts.conf:2: account 'a' is defined twice"},
        {"[account a]\nhost = h\nhost = i\n", "/cfg/accounts.conf:3: 'host' is given twice in this account"},
        {"[account a]\nhost =\nhost = i\n", "/cfg/accounts.conf:3: 'host' is given twice in this account"},
        {"[account a]\nhost =\n[account b]\nhost = i\n", "(accepted)"},
        {"default = b\n[account a]\n", "/cfg/accounts.conf:1: the default account 'b' is not defined"},
        {"default = a\ndefault = b\n[account a]\n", "/cfg/accounts.conf:2: 'default' is given twice"},
        {"; comment\n  # indented comment\r\n[account a]\r\nhost = h\r\n", "(accepted)"},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.text), c.error) << c.text;
}

// The account fills what the command line leaves out; the command line wins.
TEST(CommandLineAccounts, AccountFillsTheGapsAndTheCommandLineWins) {
    TempDir dir;
    const std::string conf = dir.Write("accounts.conf", kAccounts);
    // No `--account` is given, so the file's default, home, fills host, port, from, from_name and
    // helo.
    const CommandLine home = ParseCommandLine({"--config", conf, "-t", "you@example.org", "--body", "b"});
    EXPECT_EQ(home.fields.host, "127.0.0.1");
    EXPECT_EQ(home.fields.port, 2525);
    EXPECT_EQ(home.fields.from, "me@home.example");
    EXPECT_EQ(home.fields.from_name, "Me At Home");
    EXPECT_EQ(home.fields.helo_name, "laptop.home");

    const CommandLine work = ParseCommandLine(
        {"--config", conf, "--account", "work", "-f", "other@work.example", "-p", "2587", "--auth", "auto"});
    EXPECT_EQ(work.fields.host, "smtp.work.example");
    EXPECT_EQ(work.fields.security, smtp::Security::kStartTls);
    EXPECT_EQ(work.fields.port, 2587);
    EXPECT_EQ(work.fields.from, "other@work.example");
    EXPECT_EQ(work.fields.auth, smtp::AuthMechanism::kAuto);
    EXPECT_EQ(work.fields.username, "me@work.example");
    EXPECT_EQ(work.fields.ca_file, "/etc/work-ca.pem");

    // The port follows the account's tls when neither gives one.
    EXPECT_EQ(ParseCommandLine({"--config", conf, "--account", "work"}).fields.port, 587);
    // The default file is found through XDG_CONFIG_HOME.
    const std::string xdg = dir.Path("xdg");
    // `setenv` changes the whole process's environment. The EXPECTs between it and `unsetenv` do
    // not return on failure, so once `setenv` succeeds the variable is always removed again before
    // later tests run.
    std::filesystem::create_directories(xdg + "/smtpclt");
    dir.Write("xdg/smtpclt/accounts.conf", kAccounts);
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", xdg.c_str(), 1), 0);
    EXPECT_EQ(AccountsFile::DefaultPath(), xdg + "/smtpclt/accounts.conf");
    // With no `--config`, the program reads the file found under XDG_CONFIG_HOME and uses its
    // default account, home, whose host is 127.0.0.1.
    EXPECT_EQ(ParseCommandLine({"-t", "x@example.org"}).fields.host, "127.0.0.1");
    unsetenv("XDG_CONFIG_HOME");
}

TEST(CommandLineAccounts, UnusableAccountsEndTheProgram) {
    TempDir dir;
    const std::string conf = dir.Write("accounts.conf", kAccounts);
    const std::string bad = dir.Write("bad.conf", "[account a]\nport = 99999\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string error;
    } cases[] = {
        {{"--config", conf, "--account", "play", "-t", "x@example.org"},
         78,
         "smtpclt-send: " + conf + ": no account 'play'\n"},
        {{"--config", bad, "--account", "a", "-t", "x@example.org"},
         78,
         "smtpclt-send: " + bad + ":2: --port: 99999 is not between 1 and 65535\n"},
        // A file named on the command line is a setting like any other.
        {{"--config", dir.Path("missing.conf"), "-t", "x@example.org"},
         78,
         "smtpclt-send: Cannot open file \"" + dir.Path("missing.conf") + "\". No such file or directory\n"},
    };
    // Each case runs the real program in a child and checks both its exit status and its exact
    // stderr.
    for (const Case& c : cases) {
        const ProgramResult r = RunSend(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.error.empty()) {
            EXPECT_EQ(r.err, c.error);
        }
    }
}

// A file with a password command must be the user's own and closed to
// others, as netrc readers require; one without may be shared.
TEST(CommandLineAccounts, SecretInAFileOthersCanReadIsRefused) {
    TempDir dir;
    // The appended line falls under the last section, so the command belongs to the work account,
    // and the file now holds a secret.
    const std::string secret = std::string(kAccounts) + "password_command = pass show mail/work\n";
    const std::string conf = dir.Write("accounts.conf", secret);
    const std::vector<std::string> args = {"--config",      conf,     "--dry-run", "-t",
                                           "x@example.org", "--body", "b"};
    struct Case {
        mode_t mode;
        bool other_owner;
        int status;
    } cases[] = {
        {0600, false, 0}, {0644, false, 78}, {0640, false, 78}, {0602, false, 78},
        {0400, false, 0}, {0600, true, 78},  // root may read it, but someone else wrote it
    };
    for (const Case& c : cases) {
        ASSERT_EQ(chmod(conf.c_str(), c.mode), 0);
        // Each case sets the owner again, to 65534 or back to the runner, so no case depends on
        // the one before. A gid of -1 leaves the group as it is.
        ASSERT_EQ(chown(conf.c_str(), c.other_owner ? 65534 : geteuid(), static_cast<gid_t>(-1)), 0);
        const ProgramResult r = RunSend(args);
        // `std::oct` prints the mode in octal, as in the cases above, when a check fails.
        EXPECT_EQ(r.status, c.status) << std::oct << c.mode << " " << r.err;
        if (c.status == 78) {
            EXPECT_NE(r.err.find("holds a password or token command"), std::string::npos) << r.err;
            // The refusal also tells the user how to repair the file: the `chmod 600` command with
            // the path in single quotes.
            EXPECT_NE(r.err.find("chmod 600 '" + conf + "'"), std::string::npos) << r.err;
        }
    }
    // Without a secret, a readable file is fine.
    const std::string shared = dir.Write("shared.conf", kAccounts);
    ASSERT_EQ(chmod(shared.c_str(), 0644), 0);
    // Without a secret, read access for others is allowed; only the stricter rule for commands is
    // lifted.
    EXPECT_EQ(RunSend({"--config", shared, "--dry-run", "-t", "x@example.org", "--body", "b"}).status, 0);
}

// The file is judged by what was opened and read, never by a second look
// at its path: its host decides where a password goes, so it must be the
// user's own and writable by no one else; a command in it also closes it to
// others' reading. A FIFO is refused at once, not waited on.
TEST(CommandLineAccounts, TheFileReadIsTheFileChecked) {
    TempDir dir;
    const std::string plain = kAccounts;
    const std::string secret = plain + "password_command = pass show mail/work\n";
    struct Case {
        const char* what;
        std::function<std::string()> make;  // gives the path to pass to --config
        int status;
        std::string error;  // part of the message
    };
    // Each file made gets a fresh name, f1, f2 and so on. The counter rises when the maker runs,
    // not when the case table is built.
    int serial = 0;
    // `file()` returns a maker instead of a path, so nothing is created until its case runs.
    // Skipped cases therefore never attempt their chown. Text, mode and owner are captured by
    // value because they are arguments of the call; `dir` and `serial` are captured by reference.
    const auto file = [&](const std::string& text, mode_t mode, uid_t owner) {
        return [&, text, mode, owner] {
            const std::string path = dir.Write("f" + std::to_string(++serial), text);
            // The mode is set after the write, so the file has exactly the case's mode whatever
            // the umask was at creation.
            chmod(path.c_str(), mode);
            EXPECT_EQ(chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
            return path;
        };
    };
    const uid_t me = geteuid();
    // Without a command, being readable by others is allowed, but being writable by group or
    // others, or owned by someone else, is refused. The file names the host where the password
    // goes, so a write from another user could redirect it.
    const Case cases[] = {
        {"644 without commands", file(plain, 0644, me), 0, ""},
        {"664", file(plain, 0664, me), 78, "decides where your password goes and has mode 0664"},
        {"646", file(plain, 0646, me), 78, "decides where your password goes and has mode 0646"},
        {"644 with a command", file(secret, 0644, me), 78,
         "holds a password or token command and has mode 0644"},
        {"600 with a command", file(secret, 0600, me), 0, ""},
        {"another user's, 644", file(plain, 0644, 65534), 78,
         "decides where your password goes and is not your own"},
        {"symbolic link to a good file",
         [&] {
             const std::string target = file(secret, 0600, me)();
             const std::string link = dir.Path("link" + std::to_string(++serial));
             // The link's own mode and owner must not count: the link to the good file passes, and
             // the link to the 0664 file below is refused by its target's mode.
             std::filesystem::create_symlink(target, link);
             return link;
         },
         0, ""},
        {"symbolic link to a 664 file",
         [&] {
             const std::string target = file(plain, 0664, me)();
             const std::string link = dir.Path("link" + std::to_string(++serial));
             std::filesystem::create_symlink(target, link);
             return link;
         },
         78, "has mode 0664"},
        {"FIFO",
         [&] {
             const std::string path = dir.Path("fifo");
             // A FIFO opened for reading would block until a writer appears. The run's time bound
             // and the `timed_out` check catch a program that waited instead of refusing at once.
             EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
             return path;
         },
         78, "It is not a regular file."},
        {"directory", [&] { return dir.Path(""); }, 78, "It is not a regular file."},
        {"larger than 64 KiB", file(plain + std::string(70000, '#') + "\n", 0644, me), 78,
         "larger than 64 KiB"},
    };
    for (const Case& c : cases) {
        // Giving a file to another uid needs root, so the case with another owner is skipped for
        // other users.
        if (me != 0 && std::string(c.what).find("another") != std::string::npos) continue;  // needs root
        const std::string path = c.make();
        const ProgramResult r =
            RunSend({"--config", path, "--dry-run", "-t", "x@example.org", "--body", "b"}, "", {}, 10000);
        EXPECT_FALSE(r.timed_out) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.what << ": " << r.err;
        if (c.status == 78) {
            // A refused file ends the program before any output on stdout.
            EXPECT_EQ(r.out, "") << c.what;
        }
    }
}

namespace {

// The program run by the user nobody (uid 65534) from a forked child that
// dropped root first; its exit status and stderr.
ProgramResult RunSendAsNobody(const std::vector<std::string>& args) {
    constexpr uid_t kNobody = 65534;
    // The child's stderr text lives only in the child's memory, so this pipe carries it back to
    // the parent.
    int report[2];
    // If the pipe cannot be made, a default result comes back without running anything.
    if (pipe(report) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        // The order matters: after `setuid` drops root, `setgroups` and `setgid` would no longer
        // be permitted. Exit status 120 marks a child that could not drop root.
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(120);
        const ProgramResult r = RunSend(args, "", {}, 10000);
        if (write(report[1], r.err.data(), r.err.size()) < 0) _exit(121);
        // A negative status cannot be an exit code, so it is mapped to 122, a value distinct from
        // the program's own statuses checked here.
        _exit(r.status < 0 ? 122 : r.status);
    }
    // The parent closes its write end so that `read` reports end of file once the child exits.
    close(report[1]);
    ProgramResult result;
    char buffer[4096];
    ssize_t n;
    // The parent reads everything before `waitpid`. A child writing more than the pipe holds would
    // otherwise block forever, with the parent waiting for it.
    while ((n = read(report[0], buffer, sizeof buffer)) > 0)
        result.err.append(buffer, static_cast<std::size_t>(n));
    close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal reports -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

// The owner that counts is the user who runs the program: root's file is
// not nobody's, and nobody's own file is fine for nobody.
TEST(CommandLineAccounts, AFileOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as nobody";
    TempDir dir;
    const std::string roots = dir.Write("root.conf", kAccounts);
    const std::string nobodys = dir.Write("nobody.conf", kAccounts);
    // Both files are 0644 and hold no command, so only their owner decides the outcome.
    ASSERT_EQ(chmod(roots.c_str(), 0644), 0);
    ASSERT_EQ(chmod(nobodys.c_str(), 0644), 0);
    ASSERT_EQ(chown(nobodys.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    const std::vector<std::string> send = {"--dry-run", "-t", "x@example.org", "--body", "b"};
    std::vector<std::string> args = {"--config", roots};
    args.insert(args.end(), send.begin(), send.end());
    const ProgramResult refused = RunSendAsNobody(args);
    EXPECT_EQ(refused.status, 78) << refused.err;
    // The whole message is checked, including the `chmod go-w` hint with the quoted path.
    EXPECT_EQ(refused.err, "smtpclt-send: " + roots +
                               ": decides where your password goes and is not your own; it must be yours and "
                               "writable by you alone (chmod go-w '" +
                               roots + "')\n");
    // The same run with the config path swapped to nobody's own file must pass.
    args[1] = nobodys;
    const ProgramResult accepted = RunSendAsNobody(args);
    EXPECT_EQ(accepted.status, 0) << accepted.err;
}

// Through aiosmtpd, which refuses MAIL before a login: the password comes
// from the command, and the command cannot eat a message piped to the program.
TEST(PasswordCommand, GivesThePasswordOfARealLogin) {
    RealSmtpServer::Options options;
    options.auth_required = true;
    RealSmtpServer server(options);
    TempDir dir;
    // The command first runs `cat`, then prints the password and "extra" on two lines. The message
    // must still carry the body piped on stdin, so the command gets none of the program's input.
    // Only its first line is taken as the password.
    const std::string conf = dir.Write(
        "accounts.conf", "[account real]\nhost = 127.0.0.1\nport = " + std::to_string(server.Port()) +
                             "\nuser = " + server.User() +
                             "\nfrom = alice@example.com\npassword_command = cat; printf '%s\\n' '" +
                             server.Password() + "' extra\n");
    ASSERT_EQ(chmod(conf.c_str(), 0600), 0);
    const ProgramResult r =
        RunSend({"--config", conf, "--account", "real", "-t", "bob@example.com", "-S", "pw"},
                "The body on stdin\n", {"SMTPCLT_PASSWORD=wrong"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(server.WaitForMessages(1));
    const ReceivedMessage m = server.Messages().at(0);
    // The server records the user that logged in, showing that the command's first line passed a
    // real login.
    EXPECT_EQ(m.auth_user, server.User());
    EXPECT_NE(m.data.find("The body on stdin"), std::string::npos) << m.data;

    // --password-command on the command line wins over the account's.
    const ProgramResult cli = RunSend({"--config", conf, "--account", "real", "-t", "bob@example.com",
                                       "--body", "b", "--password-command", "echo " + server.Password()});
    EXPECT_EQ(cli.status, 0) << cli.err;
}

TEST(PasswordCommand, FailureOrNothingEndsWith77BeforeAnythingIsSent) {
    // The server has no script. The check at the end that it saw no connection shows each failure
    // stopped the program before it connected.
    FakeServer s;  // must see no connection
    s.Start();
    struct Case {
        std::vector<std::string> extra;
        std::string error;
    } cases[] = {
        {{"--password-command", "echo oops >&2; exit 3"},
         "smtpclt-send: --password-command: the command failed (exit status 3)\n"},
        {{"--password-command", "true"}, "smtpclt-send: --password-command: the command printed nothing\n"},
        {{"--password-command", "printf '\\nlater\\n'"},
         "smtpclt-send: --password-command: the command printed nothing\n"},
        {{"--password-command", "kill -TERM $$"},
         "smtpclt-send: --password-command: the command was ended by signal 15\n"},
        {{"--auth", "xoauth2", "--oauth-token-command", "exit 1"},
         "smtpclt-send: --oauth-token-command: the command failed (exit status 1)\n"},
    };
    for (const Case& c : cases) {
        // `-u joe` asks for a login, so the secret command runs. Each case expects status 77, and
        // the command's own stderr ("oops") comes before the program's message.
        std::vector<std::string> extra = {"-u", "joe"};
        extra.insert(extra.end(), c.extra.begin(), c.extra.end());
        const ProgramResult r = RunSend(SendArgs(s.Port(), extra));
        EXPECT_EQ(r.status, 77) << r.err;
        // The comparison starts at the program's prefix, skipping anything the command itself
        // wrote to stderr.
        EXPECT_EQ(r.err.substr(r.err.find("smtpclt-send:")), c.error);
    }
    EXPECT_EQ(s.Connections(), 0u);
}

// The token command's first line is the XOAUTH2 bearer token.
TEST(PasswordCommand, TokenCommandLogsInWithXOAuth2) {
    // This is the XOAUTH2 initial response: user=, then auth=Bearer and the token, separated by
    // \x01 and ended by two, then base64-encoded. The literal is split because an "a" right after
    // \x01 would be read as part of the hex escape.
    const std::string response = mime::EncodeTextByClass<mime::Base64Encoder>(
        "user=joe\x01"
        "auth=Bearer tok-123\x01\x01");
    FakeServer s;
    // The server offers both PLAIN and XOAUTH2. The client must choose XOAUTH2 because a token
    // command is given, with RSET after EHLO and AUTH before MAIL.
    s.Send("220 fake")
        .Expect("EHLO me.test")
        .Send("250-fake")
        .Send("250 AUTH PLAIN XOAUTH2")
        .Expect("RSET")
        .Send("250 ok")
        .Expect("AUTH XOAUTH2 " + response)
        .Send("235 ok")
        .Expect("MAIL FROM:<alice@example.com>")
        .Send("250 ok")
        .Expect("RCPT TO:<bob@example.com>")
        .Send("250 ok")
        .Expect("DATA")
        .Send("354 go")
        .ReadData()
        .Send("250 ok")
        .Expect("QUIT");
    s.Start();
    const ProgramResult r = RunSend(
        SendArgs(s.Port(), {"--helo", "me.test", "-u", "joe", "--oauth-token-command", "echo tok-123"}), "",
        {"SMTPCLT_PASSWORD=unused"});
    s.Wait();
    EXPECT_EQ(r.status, 0) << r.err;
    // Any client line off the script would be recorded as an error, so an empty list means the
    // exchange matched step for step.
    EXPECT_TRUE(s.Errors().empty());
}

}  // namespace smtpclt::cli
