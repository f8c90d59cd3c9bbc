/*
 * Runs a Python test server as a child process and learns its port from the first line it prints.
 * Start forks and execs python3 with the child's stdout on a pipe, reads until a newline, the
 * deadline or end of file, then parses "PORT <n>". Stop sends SIGTERM, escalates to SIGKILL after
 * kStopTimeoutMs, and reaps the child either way.
 */
#include "common/PythonServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace smtpclt::test {

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr long long kStopTimeoutMs = 5000;

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void PythonServer::Start(const std::string& who, const std::vector<std::string>& args,
                         long long start_timeout_ms, const std::string& hint) {
    std::vector<std::string> all = {kPython};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of all, which stay alive through execv in the child.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the exec'd program; dup2 makes a descriptor without
    // the flag, so only stdout survives exec.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error(who + ": pipe failed");
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took hold, no death signal would ever arrive, so the
        // child quits.
        if (getppid() != parent) _exit(127);
        dup2(out[1], STDOUT_FILENO);
        execv(kPython, argv.data());
        _exit(127);
    }
    close(out[1]);
    if (pid_ < 0) {
        close(out[0]);
        throw std::runtime_error(who + ": fork failed");
    }

    // The server prints "PORT <n>" once it listens.
    std::string got;
    const long long deadline = NowMs() + start_timeout_ms;
    while (got.find('\n') == std::string::npos) {
        const long long left = deadline - NowMs();
        if (left <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[64];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    // E.g. "PORT 41234\n" sets port_ to 41234; any other text leaves port_ as it was, and a
    // non-positive port stops the child.
    if (got.rfind("PORT ", 0) == 0) port_ = std::atoi(got.c_str() + 5);
    if (port_ <= 0) {
        Stop();
        throw std::runtime_error(who + ": " + args.front() + " did not start" + hint + "; it said: " + got);
    }
}

void PythonServer::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const long long deadline = NowMs() + kStopTimeoutMs;
    pid_t r = 0;
    while ((r = waitpid(pid_, nullptr, WNOHANG)) == 0 && NowMs() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // r is 0 only when the child had not exited by the deadline.
    if (r == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

}  // namespace smtpclt::test
