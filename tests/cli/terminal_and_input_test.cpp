// Standard input read through signals, and the password prompt giving the
// terminal its echo back however it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "cli/ReadAll.h"

namespace smtpclt::cli {

namespace {

// Does nothing; it is installed so SIGALRM interrupts a blocking read instead of ending the
// process.
extern "C" void IgnoreAlarm(int) {}

// What the master side of a pseudo terminal gives within timeout_ms.
std::string ReadFor(int fd, int timeout_ms) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        if (out.find("Password for") != std::string::npos) break;
    }
    return out;
}

}  // namespace

TEST(ReadAll, AReadInterruptedByASignalIsRetried) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A handler without SA_RESTART: the pending read fails with EINTR.
    struct sigaction action {
    }, previous{};
    action.sa_handler = IgnoreAlarm;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    itimerval timer{};
    timer.it_value.tv_usec = 50000;
    // A one-shot timer of 50 ms: it fires while ReadAll is blocked, about 250 ms before the writer
    // thread sends anything.
    setitimer(ITIMER_REAL, &timer, nullptr);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const char text[] = "body text";
        EXPECT_EQ(write(fds[1], text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
        close(fds[1]);
    });
    std::string text;
    // ReadAll must retry after EINTR and go on reading until the writer closes its end.
    EXPECT_NO_THROW(text = ReadAll(fds[0], "Cannot read standard input."));
    writer.join();
    close(fds[0]);
    // Puts the earlier SIGALRM handler back so later tests are not affected.
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_EQ(text, "body text");
}

TEST(PasswordPrompt, EchoComesBackWhenASignalEndsThePrompt) {
    for (int signal_number : {SIGINT, SIGTERM}) {
        int master = -1;
        // forkpty makes a pseudo terminal the child's controlling terminal, so the program prompts
        // there and turns echo off. The test reads the prompt and checks the terminal modes
        // through the master side.
        const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Without the variable the password has to come from the prompt.
            unsetenv("SMTPCLT_PASSWORD");
            // A port nothing listens on: the prompt comes before any connect.
            execl(SMTPCLT_SEND, SMTPCLT_SEND, "-s", "127.0.0.1", "-p", "1", "--user", "u", "-f",
                  "a@example.com", "-t", "b@example.com", "--body", "x", static_cast<char*>(nullptr));
            _exit(127);
        }
        const std::string prompt = ReadFor(master, 10000);
        ASSERT_NE(prompt.find("Password for u"), std::string::npos) << prompt;
        termios during{};
        ASSERT_EQ(tcgetattr(master, &during), 0);
        EXPECT_EQ(during.c_lflag & ECHO, 0u) << "echo off while the password is typed";

        kill(child, signal_number);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The program must still end by the signal itself, not by a normal exit, after it has
        // given echo back.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        termios after{};
        ASSERT_EQ(tcgetattr(master, &after), 0);
        EXPECT_NE(after.c_lflag & ECHO, 0u) << "echo back on after signal " << signal_number;
        close(master);
    }
}

}  // namespace smtpclt::cli
