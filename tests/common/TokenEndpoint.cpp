#include "common/TokenEndpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef SMTPCLT_SOURCE_DIR
#error "SMTPCLT_SOURCE_DIR must name the source tree"
#endif

namespace smtpclt::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr int kStartTimeoutMs = 10000;

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// application/x-www-form-urlencoded, undone.
std::string FormDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

TokenEndpoint::TokenEndpoint(const std::string& cert_file, const std::string& key_file,
                             const std::vector<Reply>& replies) {
    char tmpl[] = "/tmp/smtpclt-token-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("TokenEndpoint: mkdtemp failed");
    folder_ = tmpl;
    {
        std::ofstream out(folder_ + "/replies.json");
        out << "[";
        for (std::size_t i = 0; i < replies.size(); ++i)
            out << (i ? "," : "") << R"({"status":)" << replies[i].status << R"(,"body":)"
                << replies[i].json_body << "}";
        out << "]";
    }
    const std::string script = std::string(SMTPCLT_SOURCE_DIR) + "/tests/servers/token_endpoint.py";
    std::vector<std::string> args = {kPython,     script,
                                     "--cert",    cert_file,
                                     "--key",     key_file,
                                     "--replies", folder_ + "/replies.json",
                                     "--log",     folder_ + "/requests.log"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("TokenEndpoint: pipe failed");
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        dup2(out[1], STDOUT_FILENO);
        execv(kPython, argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string got;
    const long long deadline = NowMs() + kStartTimeoutMs;
    while (pid_ > 0 && got.find('\n') == std::string::npos) {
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
    if (got.rfind("PORT ", 0) == 0) port_ = std::atoi(got.c_str() + 5);
    if (port_ <= 0) {
        Stop();
        throw std::runtime_error("TokenEndpoint: " + script + " did not start; it said: " + got);
    }
}

TokenEndpoint::~TokenEndpoint() { Stop(); }

void TokenEndpoint::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        const long long deadline = NowMs() + 5000;
        pid_t r = 0;
        while ((r = waitpid(pid_, nullptr, WNOHANG)) == 0 && NowMs() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (r == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    if (!folder_.empty()) {
        std::error_code ec;
        fs::remove_all(folder_, ec);
        folder_.clear();
    }
}

std::vector<TokenEndpoint::Request> TokenEndpoint::Requests() const {
    std::vector<Request> requests;
    std::ifstream in(folder_ + "/requests.log");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("CT ", 0) != 0) continue;
        Request request;
        request["Content-Type"] = line.substr(3);
        std::string body;
        std::getline(in, body);
        std::istringstream fields(body);
        std::string field;
        while (std::getline(fields, field, '&')) {
            const std::size_t eq = field.find('=');
            if (eq != std::string::npos)
                request[FormDecoded(field.substr(0, eq))] = FormDecoded(field.substr(eq + 1));
        }
        requests.push_back(std::move(request));
    }
    return requests;
}

}  // namespace smtpclt::test
