/*
 * Runs a built program as a child process with pipes on its standard input, output and error,
 * feeding the input and collecting both outputs until both output pipes close or a deadline
 * passes. RunSend and RunSendmail only choose the path from the SMTPCLT_SEND or SMTPCLT_SENDMAIL
 * macro. The child's environment is the inherited one minus password, token and config-folder
 * entries, then a config folder that does not exist unless the caller names one, then the caller's
 * entries. One poll loop serves the three pipes together, reading and writing as each becomes
 * ready. The exit status is collected last with waitpid.
 */
#include "cli/support/ProgramRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace smtpclt::cli {

namespace {

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

ProgramResult RunSend(const std::vector<std::string>& args, const std::string& input,
                      const std::vector<std::string>& env, int timeout_ms) {
    return RunProgram(SMTPCLT_SEND, args, input, env, timeout_ms);
}

ProgramResult RunSendmail(const std::vector<std::string>& args, const std::string& input,
                          const std::vector<std::string>& env, int timeout_ms) {
    return RunProgram(SMTPCLT_SENDMAIL, args, input, env, timeout_ms);
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input, const std::vector<std::string>& env, int timeout_ms) {
    std::vector<std::string> arg_store{program};
    arg_store.insert(arg_store.end(), args.begin(), args.end());
    std::vector<std::string> env_store;
    // 17, 20 and 16 are the lengths of the prefixes, equals sign included.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "SMTPCLT_PASSWORD=", 17) != 0 &&
            std::strncmp(*e, "SMTPCLT_OAUTH_TOKEN=", 20) != 0 &&
            std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0)
            env_store.emplace_back(*e);
    // The tester's own accounts file must not fill in a test's send; a test
    // that wants one gives --config or XDG_CONFIG_HOME.
    if (std::none_of(env.begin(), env.end(),
                     [](const std::string& e) { return e.rfind("XDG_CONFIG_HOME=", 0) == 0; }))
        env_store.emplace_back("XDG_CONFIG_HOME=/nonexistent/smtpclt-tests");
    env_store.insert(env_store.end(), env.begin(), env.end());
    std::vector<char*> argv, envp;
    for (auto& a : arg_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    // O_CLOEXEC closes all six pipe ends in the child at execve; dup2's copies on 0, 1 and 2 lack
    // the flag, so only those survive.
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execve(argv[0], argv.data(), envp.data());
        // 127 tells a failed execve apart. _exit keeps the child from running the parent's exit
        // handlers or flushing its stdio buffers.
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A write to stdin after the child has exited then fails with an error instead of killing the
    // test process.
    signal(SIGPIPE, SIG_IGN);

    ProgramResult result;
    std::size_t written = 0;
    int in_fd = in[1];
    // With no input the child sees end of input at once.
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    bool out_open = true, err_open = true;
    const long long deadline = NowMs() + timeout_ms;
    while (out_open || err_open) {
        const long long left = deadline - NowMs();
        if (left <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
        // poll skips negative descriptors, so closed streams drop out this way, and so does stdin
        // once in_fd is -1.
        if (!out_open) fds[0].fd = -1;
        if (!err_open) fds[1].fd = -1;
        // A failed poll, such as one cut short by a signal, just loops again until the deadline.
        if (poll(fds, 3, static_cast<int>(left)) < 0) continue;
        char buffer[65536];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            // A read of 0 (end of stream) or an error marks that stream closed.
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            } else {
                (i == 0 ? out_open : err_open) = false;
            }
        }
        if (in_fd >= 0 && fds[2].revents != 0) {
            const ssize_t n = write(in_fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            // A failed write also closes stdin, so the child gets end of input and the loop does
            // not keep retrying.
            if (n <= 0 || written == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    close(out[0]);
    close(err[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // The status stays -1 when the child died by a signal, which includes the kill after a
    // timeout.
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    return result;
}

}  // namespace smtpclt::cli
