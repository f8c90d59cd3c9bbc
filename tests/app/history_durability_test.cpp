#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/WindowSettings.h"
#include "app/history/RecipientHistory.h"
#include "platform/Registry.h"
#include "platform/support/ScratchDir.h"

namespace smtpclt::app {

using platform::ReadTextFile;
using platform::RegFile;
using platform::RegistryError;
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

// The number n of the newest entry of a history Writer(key) made, whose
// entries must run key-n, key-(n-1), ... down; -1 for the seed alone, and
// nullopt for anything else.
std::optional<int> WriterTop(const std::vector<std::string>& items, const std::string& key) {
    if (items == std::vector<std::string>{"seed"}) return -1;
    if (items.empty()) return std::nullopt;
    const std::string prefix = key + "-";
    if (items[0].rfind(prefix, 0) != 0) return std::nullopt;
    int top = std::stoi(items[0].substr(prefix.size()));
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i] != prefix + std::to_string(top - static_cast<int>(i))) return std::nullopt;
    }
    return top;
}

// Every entry of a saved history and every box of saved settings carry the
// number of their save, so a file that mixes two saves shows.
constexpr int kListLength = 9;

std::vector<std::string> ListOf(int n) {
    std::vector<std::string> items;
    for (int i = 0; i < kListLength; ++i)
        items.push_back("r" + std::to_string(n) + "." + std::to_string(i) + "@example.com");
    return items;
}

WindowSettings SettingsOf(int n) {
    const std::string s = std::to_string(n);
    return {"host" + s,   s, "None", "user" + s, "helo" + s, "f" + s + "@example.com", "From " + s,
            "text/plain", ""};
}

// The save number a stored history holds, or -1 when it is not one whole list.
int NumberOfList(const std::vector<std::string>& items) {
    if (items.size() != kListLength || items[0].size() < 2 || items[0][0] != 'r') return -1;
    int n = std::atoi(items[0].c_str() + 1);
    return items == ListOf(n) ? n : -1;
}

int NumberOfSettings(const std::optional<WindowSettings>& settings) {
    if (!settings || settings->port.empty()) return -1;
    int n = std::atoi(settings->port.c_str());
    return *settings == SettingsOf(n) ? n : -1;
}

void SaveBoth(const std::string& file, int n) {
    RecipientHistory box = Box(file, kRecipientHistoryKey);
    box.items = ListOf(n);
    box.text = box.items[0];
    box.SaveHistory();
    SettingsOf(n).Save(file);
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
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
    // A reader must never find history a gone, half written or older than
    // what it saw before.
    pid_t reader = Spawn([&] {
        int seen = -1;
        auto end = Clock::now() + kRunFor;
        while (Clock::now() < end) {
            RecipientHistory box = Box(file, "software\\a");
            box.LoadHistory();
            std::optional<int> top = WriterTop(box.items, "software\\a");
            if (!top) return 1;
            if (*top < seen) return 2;
            seen = *top;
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
    // Each whole list is the writer's own, newest first, with nothing lost.
    EXPECT_TRUE(WriterTop(box_a.items, "software\\a"));
    EXPECT_TRUE(WriterTop(box_b.items, "software\\b"));
}

// A child saves the history and the window settings in a tight loop and is
// killed at a random moment, again and again: each time the store must hold
// the last save it finished or the one it was making, whole.
TEST(HistoryDurability, KilledWhileSavingLeavesTheOldOrTheNewState) {
    constexpr int kRounds = 200;
    constexpr unsigned kSeed = 20240917;
    ScratchDir dir;
    const std::string file = dir.Path("registry.reg");
    SaveBoth(file, 0);

    // A kill must be able to land after a whole save, also on a slow disk,
    // while the rounds stay short.
    auto start = Clock::now();
    SaveBoth(file, 0);
    const auto one_save = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    const int max_delay_us = std::clamp(static_cast<int>(one_save.count()) * 3, 20000, 60000);

    std::mt19937 random(kSeed);
    std::uniform_int_distribution<int> delay_us(0, max_delay_us);
    int history = 0, settings = 0, mid_write = 0;
    for (int round = 0; round < kRounds; ++round) {
        const int delay = delay_us(random);
        SCOPED_TRACE("seed " + std::to_string(kSeed) + ", round " + std::to_string(round) + ", kill after " +
                     std::to_string(delay) + " us");
        int done[2];
        ASSERT_EQ(::pipe(done), 0);
        const int first = history + 1;
        pid_t child = Spawn([&] {
            ::close(done[0]);
            for (int n = first;; ++n) {
                SaveBoth(file, n);
                if (::write(done[1], &n, sizeof n) != sizeof n) return 97;
            }
        });
        ASSERT_GT(child, 0);
        ::close(done[1]);
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended on its own, status " << status;

        // The last save the child reported finished.
        std::string reports = ReadAll(done[0]);
        ::close(done[0]);
        ASSERT_EQ(reports.size() % sizeof(int), 0u);
        std::optional<int> finished;
        if (!reports.empty()) {
            int n = 0;
            std::memcpy(&n, reports.data() + reports.size() - sizeof n, sizeof n);
            finished = n;
        }

        std::vector<std::string> left = FolderEntries(dir.Path(""));
        if (std::find(left.begin(), left.end(), "registry.reg.tmp") != left.end()) ++mid_write;
        std::erase(left, "registry.reg.tmp");  // cleared by the next save
        EXPECT_EQ(left, (std::vector<std::string>{"registry.reg", "registry.reg.lock"}));
        ASSERT_NO_THROW(RegFile::Parse(ReadTextFile(file), file)) << ReadTextFile(file);

        RecipientHistory box = Box(file, kRecipientHistoryKey);
        box.LoadHistory();
        const int new_history = NumberOfList(box.items);
        const int new_settings = NumberOfSettings(WindowSettings::Load(file));
        ASSERT_NE(new_history, -1) << "not one whole list: " << ::testing::PrintToString(box.items);
        ASSERT_NE(new_settings, -1) << "settings of no single save";
        // Either what was there (or last reported done), or the save in flight.
        const int base_history = finished.value_or(history);
        const int base_settings = finished.value_or(settings);
        EXPECT_TRUE(new_history == base_history || new_history == base_history + 1) << new_history;
        EXPECT_TRUE(new_settings == base_settings || new_settings == base_history + 1) << new_settings;
        EXPECT_LE(new_settings, new_history);
        history = new_history;
        settings = new_settings;
    }
    // The kills did land after saves, not only before the first one.
    EXPECT_GT(history, 0);
    ::testing::Test::RecordProperty("saves", history);
    ::testing::Test::RecordProperty("kills_while_writing", mid_write);

    // What a killed save left behind goes with the next one.
    SaveBoth(file, history + 1);
    EXPECT_EQ(FolderEntries(dir.Path("")), (std::vector<std::string>{"registry.reg", "registry.reg.lock"}));
}

namespace {

// How the store's file system refuses the save.
enum class FullKind { kFileSizeLimit, kFullFileSystem };

struct FullCase {
    const char* name;
    FullKind kind;
    bool settings;  // save the window settings, else the history
};

std::ostream& operator<<(std::ostream& out, const FullCase& c) { return out << c.name; }

// What a child that tried the save reports back.
struct FullOutcome {
    std::string skip;   // why the case could not be set up; empty when it ran
    std::string error;  // the RegistryError's message; empty when the save went through
    std::string before;
    std::string after;
    std::string entries;  // of the store's folder after the failed save
    std::string retry;    // the store after a save with room again
};

void PutField(std::string& out, const std::string& field) {
    out += std::to_string(field.size()) + ":" + field;
}

bool TakeField(const std::string& in, std::size_t& pos, std::string& field) {
    std::size_t colon = in.find(':', pos);
    if (colon == std::string::npos) return false;
    std::size_t size = std::stoul(in.substr(pos, colon - pos));
    if (colon + 1 + size > in.size()) return false;
    field = in.substr(colon + 1, size);
    pos = colon + 1 + size;
    return true;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : " ") + n;
    return s;
}

// Fills the file system of folder up to its last byte.
void FillUp(const std::string& folder) {
    int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot make the filler file");
    std::string block(4096, 'x');
    for (std::size_t size = block.size(); size > 0; size /= 2) {
        while (::write(fd, block.data(), size) > 0) {
        }
    }
    ::close(fd);
}

// In a child of its own: makes a store with save 0 under folder, takes the
// room away as the case says, tries save 1, gives the room back and saves 2.
FullOutcome TryFullSave(const FullCase& c, const std::string& folder) {
    FullOutcome out;
    if (c.kind == FullKind::kFullFileSystem) {
        if (::unshare(CLONE_NEWNS) != 0) {
            out.skip = std::string("cannot make a mount namespace: ") + std::strerror(errno);
            return out;
        }
        // Private, so the mount stays in this namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("smtpclt-full", folder.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
            out.skip = std::string("cannot mount a small tmpfs: ") + std::strerror(errno);
            return out;
        }
    }
    const std::string file = folder + "/registry.reg";
    auto save = [&](int n) {
        if (c.settings) {
            SettingsOf(n).Save(file);
        } else {
            RecipientHistory box = Box(file, kRecipientHistoryKey);
            box.items = ListOf(n);
            box.text = box.items[0];
            box.SaveHistory();
        }
    };
    SaveBoth(file, 0);
    out.before = ReadTextFile(file);

    rlimit unlimited{};
    ::getrlimit(RLIMIT_FSIZE, &unlimited);
    if (c.kind == FullKind::kFileSizeLimit) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit small = unlimited;
        small.rlim_cur = out.before.size() / 2;
        ::setrlimit(RLIMIT_FSIZE, &small);
    } else {
        FillUp(folder);
    }
    try {
        save(1);
    } catch (const RegistryError& e) {
        out.error = e.Message();
    }
    out.after = ReadTextFile(file);
    std::vector<std::string> entries = FolderEntries(folder);
    std::erase(entries, "filler");
    out.entries = Joined(entries);

    if (c.kind == FullKind::kFileSizeLimit)
        ::setrlimit(RLIMIT_FSIZE, &unlimited);
    else
        std::filesystem::remove(folder + "/filler");
    save(2);
    out.retry = ReadTextFile(file);
    return out;
}

FullOutcome RunFullSave(const FullCase& c, const std::string& folder) {
    int report[2];
    if (::pipe(report) != 0) throw std::runtime_error("pipe failed");
    pid_t child = Spawn([&] {
        ::close(report[0]);
        FullOutcome o = TryFullSave(c, folder);
        std::string data;
        for (const std::string* f : {&o.skip, &o.error, &o.before, &o.after, &o.entries, &o.retry})
            PutField(data, *f);
        return ::write(report[1], data.data(), data.size()) == static_cast<ssize_t>(data.size()) ? 0 : 97;
    });
    ::close(report[1]);
    std::string data = ReadAll(report[0]);
    ::close(report[0]);
    int rc = ExitCode(child);
    if (rc != 0) throw std::runtime_error("the saving child failed with " + std::to_string(rc));
    FullOutcome o;
    std::size_t pos = 0;
    for (std::string* f : {&o.skip, &o.error, &o.before, &o.after, &o.entries, &o.retry}) {
        if (!TakeField(data, pos, *f)) throw std::runtime_error("short report from the saving child");
    }
    return o;
}

class FullStoreTest : public ::testing::TestWithParam<FullCase> {};

}  // namespace

// A save the file system refuses is reported, leaves the old file as it was
// and no temporary file; once there is room again, saving works.
TEST_P(FullStoreTest, RefusedSaveKeepsTheOldFileAndReportsIt) {
    const FullCase& c = GetParam();
    ScratchDir dir;
    const std::string folder = dir.Path("store");
    std::filesystem::create_directory(folder);
    FullOutcome o = RunFullSave(c, folder);
    if (!o.skip.empty()) GTEST_SKIP() << o.skip;

    const std::string file = folder + "/registry.reg";
    const int err = c.kind == FullKind::kFileSizeLimit ? EFBIG : ENOSPC;
    EXPECT_EQ(o.error, "Cannot save the registry file '" + file + "': " + std::strerror(err));
    EXPECT_EQ(o.after, o.before);
    EXPECT_EQ(o.entries, "registry.reg registry.reg.lock");

    EXPECT_NO_THROW(RegFile::Parse(o.retry, file));
    EXPECT_NE(o.retry.find(c.settings ? "\"Host\"=\"host2\"" : "\"H0\"=\"r2.0@example.com\""),
              std::string::npos)
        << o.retry;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullStoreTest,
    ::testing::Values(FullCase{"HistoryOverFileSizeLimit", FullKind::kFileSizeLimit, false},
                      FullCase{"SettingsOverFileSizeLimit", FullKind::kFileSizeLimit, true},
                      FullCase{"HistoryOnFullFileSystem", FullKind::kFullFileSystem, false},
                      FullCase{"SettingsOnFullFileSystem", FullKind::kFullFileSystem, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace smtpclt::app
