#include "app/SecretCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

extern char** environ;

namespace smtpclt::app {

namespace {

using Clock = std::chrono::steady_clock;

class Pipe {
public:
    Pipe() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool ok() const { return fds_[0] >= 0; }
    int read_end() const { return fds_[0]; }
    int write_end() const { return fds_[1]; }
    void CloseRead() { Close(fds_[0]); }
    void CloseWrite() { Close(fds_[1]); }

private:
    static void Close(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int fds_[2];
};

std::string SystemErrorText(int error) {
    char buffer[256];
    // The GNU form may return a static text instead of filling buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

// The spawned shell, its own process group's leader. Unless it was seen to
// end, the group is killed and the shell reaped when this goes.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        if (pid_ <= 0) return;
        // The whole group: "a | b" and whatever the shell started.
        ::kill(-pid_, SIGKILL);
        int ignored = 0;
        while (::waitpid(pid_, &ignored, 0) < 0 && errno == EINTR) {
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Waits for the shell's end; false when the deadline or a wake came first.
    bool Wait(int& status, Clock::time_point deadline, int wake_handle) {
        for (;;) {
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return true;
            }
            if (done < 0 && errno != EINTR) {
                pid_ = -1;
                status = 0;
                return true;
            }
            if (Clock::now() >= deadline) return false;
            // Short naps: the command usually ends right after its output.
            pollfd wake{wake_handle, POLLIN, 0};
            if (::poll(&wake, wake_handle < 0 ? 0 : 1, 10) > 0) return false;
        }
    }

private:
    pid_t pid_;
};

// A command that asks on /dev/tty (read, a pinentry of its own) must not be
// stopped for reading from a background group: while it runs, its group is
// the terminal's foreground group when ours was.
class TerminalHandOver {
public:
    explicit TerminalHandOver(pid_t group) {
        fd_ = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) return;
        if (::tcgetpgrp(fd_) != ::getpgrp() || ::tcsetpgrp(fd_, group) != 0) return;
        handed_ = true;
        // It may have tried to read before the hand-over and been stopped.
        ::kill(-group, SIGCONT);
    }
    ~TerminalHandOver() {
        if (handed_) {
            // Taking the terminal back from the background raises SIGTTOU.
            sigset_t ttou;
            sigset_t before;
            sigemptyset(&ttou);
            sigaddset(&ttou, SIGTTOU);
            ::pthread_sigmask(SIG_BLOCK, &ttou, &before);
            ::tcsetpgrp(fd_, ::getpgrp());
            ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    TerminalHandOver(const TerminalHandOver&) = delete;
    TerminalHandOver& operator=(const TerminalHandOver&) = delete;

private:
    int fd_ = -1;
    bool handed_ = false;
};

int MillisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(left, 1000));
}

}  // namespace

std::string RunSecretCommand(const std::string& command, const std::string& label,
                             std::chrono::seconds timeout, int wake_handle) {
    Pipe out;
    if (!out.ok()) throw SecretCommandError(label + ": cannot run the command: " + SystemErrorText(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write_end(), STDOUT_FILENO);
    // A group of its own, so a time-out ends the pipeline and not just the shell.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        throw SecretCommandError(label + ": cannot run the command: " + SystemErrorText(spawned));
    Child child(pid);
    // Given back before the group is killed: declared after the child.
    const TerminalHandOver terminal(pid);
    out.CloseWrite();

    const Clock::time_point deadline = Clock::now() + timeout;
    const std::string too_slow = label + ": the command did not end within " +
                                 std::to_string(timeout.count()) + " s (--secret-timeout); it was stopped";
    const std::string stopped = label + ": the command was stopped, as the send was";
    // The first line is kept; the rest is read and dropped so the command can end.
    std::string first;
    bool line_complete = false;
    char buffer[4096];
    for (;;) {
        pollfd ready[] = {{out.read_end(), POLLIN, 0}, {wake_handle, POLLIN, 0}};
        const int polled = ::poll(ready, wake_handle < 0 ? 1 : 2, MillisecondsUntil(deadline));
        if (polled < 0 && errno != EINTR) break;
        if (polled > 0 && ready[1].revents != 0) throw SecretCommandError(stopped);
        if (polled <= 0) {
            if (Clock::now() >= deadline) throw SecretCommandError(too_slow);
            continue;
        }
        const ssize_t n = ::read(out.read_end(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (line_complete) continue;
        const std::string_view piece(buffer, static_cast<std::size_t>(n));
        const std::size_t end = piece.find_first_of("\r\n");
        first.append(piece.substr(0, end));
        line_complete = end != std::string_view::npos;
        if (first.size() > kSecretLineLimit)
            throw SecretCommandError(label + ": the command printed more than " +
                                     std::to_string(kSecretLineLimit) + " bytes without a line break");
    }
    out.CloseRead();
    int status = 0;
    if (!child.Wait(status, deadline, wake_handle))
        throw SecretCommandError(Clock::now() >= deadline ? too_slow : stopped);
    if (WIFSIGNALED(status))
        throw SecretCommandError(label + ": the command was ended by signal " +
                                 std::to_string(WTERMSIG(status)));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw SecretCommandError(label + ": the command failed (exit status " +
                                 std::to_string(WEXITSTATUS(status)) + ")");
    if (first.empty()) throw SecretCommandError(label + ": the command printed nothing");
    return first;
}

}  // namespace smtpclt::app
