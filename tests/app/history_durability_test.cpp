#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "app/history/History.h"
#include "platform/Registry.h"
#include "platform/support/ScratchDir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRunFor = std::chrono::seconds(1);

THistory Box(const std::string& file, const std::string& key) {
    THistory h;
    h.Key = key;
    h.RootKey = RecipientHistoryRoot;
    h.RegistryFile = file;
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
    THistory box = Box(file, key);
    std::string last;
    auto end = Clock::now() + kRunFor;
    for (int n = 0; Clock::now() < end; ++n) {
        box.Text = key + "-" + std::to_string(n);
        box.SaveHistory();
        last = box.Text;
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
    THistory seed = Box(file, "software\\a");
    seed.Text = "seed";
    seed.SaveHistory();

    int pipeA[2], pipeB[2];
    ASSERT_EQ(::pipe(pipeA), 0);
    ASSERT_EQ(::pipe(pipeB), 0);
    pid_t a = Spawn([&] { return Writer(file, "software\\a", pipeA[1]); });
    pid_t b = Spawn([&] { return Writer(file, "software\\b", pipeB[1]); });
    // A reader must never find history a gone or the file half written.
    pid_t reader = Spawn([&] {
        auto end = Clock::now() + kRunFor;
        while (Clock::now() < end) {
            THistory box = Box(file, "software\\a");
            box.LoadHistory();
            if (box.Items.Empty()) return 1;
        }
        return 0;
    });
    ::close(pipeA[1]);
    ::close(pipeB[1]);
    const std::string lastA = ReadAll(pipeA[0]);
    const std::string lastB = ReadAll(pipeB[0]);
    ::close(pipeA[0]);
    ::close(pipeB[0]);
    EXPECT_EQ(ExitCode(a), 0);
    EXPECT_EQ(ExitCode(b), 0);
    EXPECT_EQ(ExitCode(reader), 0);
    ASSERT_FALSE(lastA.empty());
    ASSERT_FALSE(lastB.empty());

    ASSERT_NO_THROW(TRegFile::Parse(ReadTextFile(file), file));
    THistory boxA = Box(file, "software\\a"), boxB = Box(file, "software\\b");
    boxA.LoadHistory();
    boxB.LoadHistory();
    ASSERT_FALSE(boxA.Items.Empty());
    ASSERT_FALSE(boxB.Items.Empty());
    EXPECT_EQ(boxA.Items[0], lastA);
    EXPECT_EQ(boxB.Items[0], lastB);
}
