/*
 * Runs a shell command with posix_spawn, its stdin from /dev/null and its stdout into a pipe, and
 * returns the first line it prints. The parent closes its copy of the write end right after
 * spawning, so the read loop ends once the command closes its output. Output past the limit is
 * read and dropped; the exit status then decides between the line and an error.
 */
#include "cli/SecretCommand.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace smtpclt::cli {

namespace {

// More is no password; the rest is read and dropped so the command can end.
constexpr std::size_t kMaxKept = 64 * 1024;

class Pipe {
public:
    // A failed pipe2 leaves both ends at -1, which ok() reports and Close skips.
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
    // Setting -1 after closing turns a second close, as the destructor does after CloseWrite, into
    // a no-op.
    static void Close(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int fds_[2];
};

}  // namespace

std::string RunSecretCommand(const std::string& command, const std::string& label) {
    Pipe out;
    if (!out.ok()) throw SecretCommandError(label + ": cannot run the command: " + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write_end(), STDOUT_FILENO);
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw SecretCommandError(label + ": cannot run the command: " + std::strerror(spawned));
    // Without this the parent's own write end would keep the pipe open, and the read below would
    // never see end of file.
    out.CloseWrite();

    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out.read_end(), buffer, sizeof buffer);
        if (n > 0) {
            // Whole chunks are kept while the output is below the limit, so it may grow a little
            // past 64 KiB; only the first line is used.
            if (output.size() < kMaxKept) output.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        // Reading goes on past the limit so the command is not left blocked on a full pipe.
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    out.CloseRead();
    int status = 0;
    // The child is reaped even when reading stopped early, so no zombie is left.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
        throw SecretCommandError(label + ": the command was ended by signal " +
                                 std::to_string(WTERMSIG(status)));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw SecretCommandError(label + ": the command failed (exit status " +
                                 std::to_string(WEXITSTATUS(status)) + ")");
    // With no line break, find_first_of gives npos and substr keeps the whole output.
    std::string first = output.substr(0, output.find_first_of("\r\n"));
    if (first.empty()) throw SecretCommandError(label + ": the command printed nothing");
    return first;
}

}  // namespace smtpclt::cli
