#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "app/history/RecipientHistory.h"
#include "platform/Registry.h"
#include "platform/support/ScratchDir.h"

namespace smtpclt::app {

using platform::ReadTextFile;
using platform::RegFile;
using platform::ScratchDir;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRunFor = std::chrono::seconds(1);

RecipientHistory Box(const std::string& file, const std::string& key) {
    RecipientHistory h;
    h.key = key;
    h.root_key = kRecipientHistoryRoot;
    h.registry_file = file;
    return h;
}

// Runs body in a child process; the child's exit code is its result.
pid_t Spawn(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int rc = 99;
        try {
            rc = body();
        } catch (...) {
            rc = 98;
        }
        ::_exit(rc);
    }
    return pid;
}

int ExitCode(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Saves a new recipient again and again; sends the last one through the pipe.
int Writer(const std::string& file, const std::string& key, int out) {
    RecipientHistory box = Box(file, key);
    std::string last;
    auto end = Clock::now() + kRunFor;
    for (int n = 0; Clock::now() < end; ++n) {
        box.text = key + "-" + std::to_string(n);
        box.SaveHistory();
        last = box.text;
    }
    return ::write(out, last.data(), last.size()) == static_cast<ssize_t>(last.size()) ? 0 : 97;
}

std::string ReadAll(int fd) {
    std::string s;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
    return s;
}

}  // namespace

TEST(HistoryDurability, TwoProcessesSavingAtOnceKeepBothHistories) {
    ScratchDir dir;
    const std::string file = dir.Path("registry.reg");
    RecipientHistory seed = Box(file, "software\\a");
    seed.text = "seed";
    seed.SaveHistory();

    int pipe_a[2], pipe_b[2];
    ASSERT_EQ(::pipe(pipe_a), 0);
    ASSERT_EQ(::pipe(pipe_b), 0);
    pid_t a = Spawn([&] { return Writer(file, "software\\a", pipe_a[1]); });
    pid_t b = Spawn([&] { return Writer(file, "software\\b", pipe_b[1]); });
    // A reader must never find history a gone or the file half written.
    pid_t reader = Spawn([&] {
        auto end = Clock::now() + kRunFor;
        while (Clock::now() < end) {
            RecipientHistory box = Box(file, "software\\a");
            box.LoadHistory();
            if (box.items.empty()) return 1;
        }
        return 0;
    });
    ::close(pipe_a[1]);
    ::close(pipe_b[1]);
    const std::string last_a = ReadAll(pipe_a[0]);
    const std::string last_b = ReadAll(pipe_b[0]);
    ::close(pipe_a[0]);
    ::close(pipe_b[0]);
    EXPECT_EQ(ExitCode(a), 0);
    EXPECT_EQ(ExitCode(b), 0);
    EXPECT_EQ(ExitCode(reader), 0);
    ASSERT_FALSE(last_a.empty());
    ASSERT_FALSE(last_b.empty());

    ASSERT_NO_THROW(RegFile::Parse(ReadTextFile(file), file));
    RecipientHistory box_a = Box(file, "software\\a"), box_b = Box(file, "software\\b");
    box_a.LoadHistory();
    box_b.LoadHistory();
    ASSERT_FALSE(box_a.items.empty());
    ASSERT_FALSE(box_b.items.empty());
    EXPECT_EQ(box_a.items[0], last_a);
    EXPECT_EQ(box_b.items[0], last_b);
}

}  // namespace smtpclt::app
