#include "cli/PasswordSource.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cli/ReadAll.h"
#include "cli/UsageError.h"

namespace smtpclt::cli {

namespace password_source {
namespace {

std::string FirstLine(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

// The terminal settings to put back when a signal ends the program during
// the prompt. A signal handler can reach nothing else, hence file scope.
termios g_terminal_before_prompt{};

extern "C" void RestoreTerminalAndDie(int signal_number) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_terminal_before_prompt);
    // Die of the signal as if it had not been caught (tcsetattr, signal
    // and raise are async-signal-safe).
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Echo off for the time of the prompt; back on however the prompt ends,
// Ctrl-C and kill included.
class QuietTerminal {
public:
    QuietTerminal() {
        if (tcgetattr(STDIN_FILENO, &g_terminal_before_prompt) != 0) return;
        active_ = true;
        struct sigaction action {};
        action.sa_handler = RestoreTerminalAndDie;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &action, &previous_[i]);
        termios quiet = g_terminal_before_prompt;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    ~QuietTerminal() {
        if (!active_) return;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_terminal_before_prompt);
        for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &previous_[i], nullptr);
    }
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;

private:
    static constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    bool active_ = false;
    std::array<struct sigaction, kSignals.size()> previous_{};
};

std::string Prompt(const std::string& question) {
    std::string line;
    {
        // Echo goes off before the prompt shows, so no typed key is shown.
        QuietTerminal quiet;
        std::fprintf(stderr, "%s: ", question.c_str());
        std::fflush(stderr);
        std::getline(std::cin, line);
    }
    std::fputc('\n', stderr);
    return FirstLine(line);
}

}  // namespace

std::string ReadPasswordFile(const std::string& path) { return FirstLine(ReadSmallFile(path).text); }

std::string ReadTokenFile(const std::string& path) {
    std::string token = ReadPasswordFile(path);
    if (token.empty()) throw UsageError("--oauth-token-file: no token on the first line of " + path);
    return token;
}

std::optional<std::string> EnvironmentPassword() {
    if (const char* value = std::getenv(kEnvironmentVariable)) return value;
    return std::nullopt;
}

std::optional<std::string> EnvironmentToken() {
    if (const char* value = std::getenv(kTokenEnvironmentVariable); value && *value) return value;
    return std::nullopt;
}

std::string Read(const std::string& user) {
    if (std::optional<std::string> value = EnvironmentPassword()) return *value;
    if (isatty(STDIN_FILENO)) return Prompt("Password for " + user);
    throw UsageError(std::string("no password for --user: set ") + kEnvironmentVariable +
                     " or use --password-file");
}

std::string ReadKeyPassphrase(const std::string& key_file) {
    if (isatty(STDIN_FILENO)) return Prompt("Passphrase for " + key_file);
    throw UsageError("the client key " + key_file +
                     " is encrypted: give its passphrase with --key-password-command");
}

}  // namespace password_source

}  // namespace smtpclt::cli
