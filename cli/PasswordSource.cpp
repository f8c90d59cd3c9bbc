#include "cli/PasswordSource.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cli/UsageError.h"
#include "platform/FileStream.h"

namespace smtpclt::cli {

using platform::FileStream;

namespace password_source {
namespace {

std::string FirstLine(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

std::string ReadFile(const std::string& path) {
    FileStream stream(path);
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = stream.Read(buffer, sizeof buffer)) > 0) text.append(buffer, n);
    return text;
}

std::string Prompt(const std::string& user) {
    std::fprintf(stderr, "Password for %s: ", user.c_str());
    std::fflush(stderr);
    termios saved{};
    const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (terminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputc('\n', stderr);
    return FirstLine(line);
}

}  // namespace

std::string Read(const std::optional<std::string>& password_file, const std::string& user) {
    if (password_file) return FirstLine(ReadFile(*password_file));
    if (const char* value = std::getenv(kEnvironmentVariable)) return value;
    if (isatty(STDIN_FILENO)) return Prompt(user);
    throw UsageError(std::string("no password for --user: set ") + kEnvironmentVariable +
                     " or use --password-file");
}

}  // namespace password_source

}  // namespace smtpclt::cli
