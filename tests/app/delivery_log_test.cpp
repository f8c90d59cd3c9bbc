/*
 * Tests DeliveryLog, which writes one time-stamped line per DeliveryRecord to a file, standard
 * output or syslog. The fixture gives each test its own temporary directory, a fixed clock so
 * every line starts with the same stamp, and a sink that collects warnings. Several tests fork
 * children to observe concurrent writers, a different user or a redirected standard output, and
 * the parent then checks exit codes and file contents.
 */
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/DeliveryLog.h"
#include "app/ExitStatus.h"
#include "platform/Clock.h"

namespace smtpclt::app {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    // Reads in binary so the test compares the exact bytes, final newline included.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Status and exit code keep their defaults, which kSentLine shows as a successful line ending in
// EX_OK.
DeliveryRecord Sent() {
    DeliveryRecord r;
    r.host = "smtp.example.com";
    r.port = 587;
    r.from = "alice@example.com";
    r.recipients = {"bob@example.com"};
    r.size = 120;
    r.smtp_status = 250;
    r.smtp_message = "250 2.0.0 Ok: queued as 4XyZ";
    return r;
}

// Built from Sent so only the fields a temporary failure changes differ; resetting size drops
// mailsize from the line.
DeliveryRecord Deferred() {
    DeliveryRecord r = Sent();
    r.status = DeliveryStatus::kDeferred;
    r.size.reset();
    r.smtp_status = 451;
    r.smtp_message = "451 4.3.0 Try later";
    r.error = "Try later";
    r.exit_code = exit_status::kTempFail;
    return r;
}

class DeliveryLogTest : public ::testing::Test {
protected:
    DeliveryLogTest() {
        // mkdtemp rewrites the trailing XXXXXX in place, so the string must be writable and end in
        // exactly those six characters.
        std::string pattern = (fs::temp_directory_path() / "smtpclt_log_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        dir_ = pattern;
    }
    ~DeliveryLogTest() override { fs::remove_all(dir_); }

    // A log that keeps its warnings, at a fixed moment.
    DeliveryLog Log(std::optional<std::string> file, bool syslog = false) {
        return DeliveryLog(
            DeliveryLogOptions{std::move(file), syslog},
            [this](const std::string& text) { warnings_.push_back(text); }, &clock_);
    }

    fs::path dir_;
    // Every line written through this clock starts with the same stamp, which lets kSentLine and
    // kDeferredLine be fixed strings.
    platform::FixedClock clock_{platform::EncodeDateTime(2026, 12, 7, 9, 5, 3, 250)};
    std::vector<std::string> warnings_;
};

const char* const kSentLine =
    "Dec 07 09:05:03 host=smtp.example.com tls=off auth=off from=alice@example.com "
    "recipients=bob@example.com "
    "mailsize=120 smtpstatus=250 smtpmsg='250 2.0.0 Ok: queued as 4XyZ' exitcode=EX_OK\n";
const char* const kDeferredLine =
    "Dec 07 09:05:03 host=smtp.example.com tls=off auth=off from=alice@example.com "
    "recipients=bob@example.com "
    "smtpstatus=451 smtpmsg='451 4.3.0 Try later' errormsg='Try later' exitcode=EX_TEMPFAIL\n";

// A new file is the user's alone; a later run adds to it, never truncates.
TEST_F(DeliveryLogTest, AppendsTimedLinesToAFileOnlyItsOwnerReads) {
    const fs::path file = dir_ / "smtpclt.log";
    {
        DeliveryLog log = Log(file.string());
        log.Write(Sent());
        log.Write(Deferred());
    }
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Masks off the file type so only the permission bits are compared: owner read and write,
    // nothing else.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    Log(file.string()).Write(Sent());
    EXPECT_EQ(ReadFile(file), std::string(kSentLine) + kDeferredLine + kSentLine);
    EXPECT_TRUE(warnings_.empty());
}

// Cron jobs writing one log at once: every line arrives whole.
TEST_F(DeliveryLogTest, ConcurrentWritersDoNotInterleave) {
    const fs::path file = dir_ / "shared.log";
    DeliveryRecord big = Sent();
    // Two hundred extra recipients make each line long, so a line written in pieces would be
    // likely to interleave with another writer's.
    for (int i = 0; i < 200; ++i) big.recipients.push_back("recipient" + std::to_string(i) + "@example.com");
    constexpr int kWriters = 4;
    constexpr int kLines = 250;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            DeliveryRecord mine = big;
            mine.from = "writer" + std::to_string(w) + "@example.com";
            // A null warning sink: the child only writes, and the parent judges the outcome from
            // the file.
            DeliveryLog log(DeliveryLogOptions{file.string(), false}, nullptr, &clock_);
            for (int i = 0; i < kLines; ++i) log.Write(mine);
            // _exit skips the framework's cleanup in the child, so only the parent reports and
            // removes the directory.
            _exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<std::string> expected;
    for (int w = 0; w < kWriters; ++w) {
        DeliveryRecord mine = big;
        mine.from = "writer" + std::to_string(w) + "@example.com";
        // The expected lines are the fixed stamp followed by LogLine, one distinct line per
        // writer.
        expected.insert("Dec 07 09:05:03 " + LogLine(mine));
    }
    std::istringstream lines(ReadFile(file));
    int count = 0;
    // A torn or merged line matches none of the four expected lines and fails here; the count then
    // shows that no line was lost.
    for (std::string line; std::getline(lines, line); ++count) EXPECT_EQ(expected.count(line), 1u) << line;
    EXPECT_EQ(count, kWriters * kLines);
}

// A log that cannot be written warns once and lets every send go on.
TEST_F(DeliveryLogTest, ADirectoryForAFileWarnsOnce) {
    DeliveryLog log = Log(dir_.string());
    log.Write(Sent());
    log.Write(Deferred());
    log.Write(Sent());
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(warnings_[0],
              "cannot write the log " + dir_.string() + ": Is a directory; the mail is sent regardless");
}

// Even a warning that fails itself does not escape Write.
TEST_F(DeliveryLogTest, AWarningThatRaisesStaysInside) {
    DeliveryLog log(
        DeliveryLogOptions{(dir_ / "missing" / "x.log").string(), false},
        [](const std::string&) { throw std::runtime_error("no terminal"); }, &clock_);
    log.Write(Sent());
    log.Write(Sent());
    // The log must not create the missing parent directory, and the warning's exception must not
    // leave Write.
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// Root's log, written by the user nobody: one warning, and the file as it was.
TEST_F(DeliveryLogTest, AnotherUsersFileWarnsOnceAsNobody) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to write as nobody";
    constexpr uid_t kNobody = 65534;
    // Opens the directory so the unprivileged child can reach the file, which root then creates
    // with the owner-only mode.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    const fs::path file = dir_ / "root.log";
    Log(file.string()).Write(Sent());
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(report[0]);
        // The groups and group id are dropped before the user id, since after setuid to a non-root
        // user they could no longer be changed; exit codes 120 and 121 set setup failures apart.
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(120);
        std::vector<std::string> warnings;
        DeliveryLog log(
            DeliveryLogOptions{file.string(), false},
            [&warnings](const std::string& text) { warnings.push_back(text); }, &clock_);
        log.Write(Sent());
        log.Write(Deferred());
        std::string out;
        for (const std::string& w : warnings) out += w + "\n";
        if (write(report[1], out.data(), out.size()) < 0) _exit(121);
        _exit(0);
    }
    close(report[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(report[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(out,
              "cannot write the log " + file.string() + ": Permission denied; the mail is sent regardless\n");
    EXPECT_EQ(ReadFile(file), kSentLine);
}

// "-" writes the same line to standard output (the child's, here a file).
TEST_F(DeliveryLogTest, DashIsStandardOutput) {
    const fs::path file = dir_ / "stdout.txt";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Standard output is redirected before the log is built, so the line written for "-" lands
        // in the file.
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(120);
        Log("-").Write(Sent());
        // Checks the child's own copy of warnings_, which the fork separated from the parent's.
        _exit(warnings_.empty() ? 0 : 121);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(file), kSentLine);
}

// No syslog daemon in CI: all that can be held is that it neither raises
// nor warns, and a file beside it still gets its line.
TEST_F(DeliveryLogTest, SyslogDoesNotRaise) {
    Log(std::nullopt, true).Write(Sent());
    const fs::path file = dir_ / "both.log";
    Log(file.string(), true).Write(Deferred());
    EXPECT_EQ(ReadFile(file), kDeferredLine);
    EXPECT_TRUE(warnings_.empty());
}

TEST(LogTime, EnglishMonthAndTwoDigitFields) {
    // The milliseconds are dropped and every field is padded to two digits.
    EXPECT_EQ(LogTime(platform::EncodeDateTime(2026, 1, 2, 3, 4, 5, 999)), "Jan 02 03:04:05");
    EXPECT_EQ(LogTime(platform::EncodeDateTime(2026, 12, 31, 23, 59, 59)), "Dec 31 23:59:59");
}

}  // namespace
}  // namespace smtpclt::app
