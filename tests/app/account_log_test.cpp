// The log the window takes from the accounts file: only the default
// account's logfile and syslog count, other keys are left to the command
// line, and a file the command line would refuse is refused here too.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "app/AccountLog.h"
#include "app/AccountsFile.h"
#include "platform/support/ScratchDir.h"

namespace smtpclt::app {

namespace {

using platform::ScratchDir;
using platform::WriteTextFile;

// With nullopt for the known keys, every key is kept in file order: an unknown key and a repeated
// header, four entries here. A known-key list that lacks logfile makes logfile an error. A key
// other than header given twice is refused even without a list.
TEST(AccountsFile, WithoutAKeyListEveryKeyIsKeptAndTheRulesStay) {
    const AccountsFile file = AccountsFile::Parse(
        "default = a\n[account a]\nsomething_new = 1\nlogfile = /l\nheader = X-A: 1\nheader = X-B: 2\n", "f",
        std::nullopt);
    ASSERT_EQ(file.Account("a").size(), 4u);
    EXPECT_EQ(file.Account("a")[0].key, "something_new");
    EXPECT_THROW(AccountsFile::Parse("[account a]\nlogfile = /l\n", "f", AccountsFile::KnownKeys{{"host"}}),
                 AccountsError);
    EXPECT_THROW(AccountsFile::Parse("[account a]\nx = 1\nx = 2\n", "f", std::nullopt), AccountsError);
}

TEST(DefaultAccountLog, TheDefaultAccountsLogfileAndSyslog) {
    ScratchDir dir;
    const std::string path = dir.Path("accounts.conf");
    struct Case {
        std::string text;
        std::optional<std::string> file;  // none and syslog false: no log
        bool syslog = false;
        std::string error;
    } cases[] = {
        {"default = a\n[account a]\nhost = h\nlogfile = /var/log/m.log\n", "/var/log/m.log", false, ""},
        {"default = a\n[account a]\nsyslog = on\n", std::nullopt, true, ""},
        {"default = a\n[account a]\nsyslog = off\nlogfile = /l\n", "/l", false, ""},
        {"default = a\n[account a]\nsyslog = off\n", std::nullopt, false, ""},
        {"[account a]\nlogfile = /l\n", std::nullopt, false, ""},
        {"default = a\n[account a]\nhost = h\n[account b]\nlogfile = /l\n", std::nullopt, false, ""},
        {"default = a\n[account a]\nsyslog = yes\n", std::nullopt, false,
         path + ":3: syslog: 'yes' is not one of on, off"},
    };
    for (const Case& c : cases) {
        WriteTextFile(path, c.text);
        ::chmod(path.c_str(), 0600);
        try {
            const std::optional<DeliveryLogOptions> log = DefaultAccountLog(path);
            EXPECT_EQ(c.error, "") << c.text;
            EXPECT_EQ(log.has_value(), c.file || c.syslog) << c.text;
            if (!log) continue;
            EXPECT_EQ(log->file, c.file) << c.text;
            EXPECT_EQ(log->syslog, c.syslog) << c.text;
        } catch (const AccountsError& e) {
            EXPECT_EQ(e.Message(), c.error) << c.text;
        }
    }
}

// Without the file there is no log and no error. Once the file exists with mode 0666, so that
// others may write it, the same path raises AccountsError even though its content alone would give
// a log.
TEST(DefaultAccountLog, NoFileNoLogAndAFileOthersMayChangeIsRefused) {
    ScratchDir dir;
    const std::string path = dir.Path("accounts.conf");
    EXPECT_EQ(DefaultAccountLog(path), std::nullopt);
    WriteTextFile(path, "default = a\n[account a]\nlogfile = /l\n");
    ::chmod(path.c_str(), 0666);
    EXPECT_THROW(DefaultAccountLog(path), AccountsError);
}

}  // namespace

}  // namespace smtpclt::app
