/*
 * Runs the token endpoint script as a child process over HTTPS. The constructor writes the
 * scripted replies into a fresh temporary folder as a JSON array, then starts the script with the
 * certificate, the key, the replies file and a log path. Requests reads back the log the script
 * writes. Stop ends the process and removes the folder; it runs from the destructor and also when
 * start-up fails.
 */
#include "common/TokenEndpoint.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef SMTPCLT_SOURCE_DIR
#error "SMTPCLT_SOURCE_DIR must name the source tree"
#endif

namespace smtpclt::test {

namespace fs = std::filesystem;

namespace {

constexpr int kStartTimeoutMs = 10000;

// application/x-www-form-urlencoded, undone.
std::string FormDecoded(const std::string& text) {
    // Undoes form encoding: "a%2Bb+c" gives "a+b c". A '%' within the last two characters is kept
    // as it is.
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
        // Each json_body is written verbatim, so two replies come out as
        // [{"status":200,"body":{...}},{"status":500,"body":{...}}].
        out << "[";
        for (std::size_t i = 0; i < replies.size(); ++i)
            out << (i ? "," : "") << R"({"status":)" << replies[i].status << R"(,"body":)"
                << replies[i].json_body << "}";
        out << "]";
    }
    const std::string script = std::string(SMTPCLT_SOURCE_DIR) + "/tests/servers/token_endpoint.py";
    std::vector<std::string> args = {script,
                                     "--cert",
                                     cert_file,
                                     "--key",
                                     key_file,
                                     "--replies",
                                     folder_ + "/replies.json",
                                     "--log",
                                     folder_ + "/requests.log"};
    try {
        process_.Start("TokenEndpoint", args, kStartTimeoutMs);
    } catch (...) {
        // A throwing constructor runs no destructor, so the folder is removed here before the
        // exception is rethrown.
        Stop();
        throw;
    }
}

TokenEndpoint::~TokenEndpoint() { Stop(); }

void TokenEndpoint::Stop() {
    process_.Stop();
    if (!folder_.empty()) {
        std::error_code ec;
        fs::remove_all(folder_, ec);
        // Clearing folder_ makes a later call skip removal, and the error_code form of remove_all
        // does not throw.
        folder_.clear();
    }
}

std::vector<TokenEndpoint::Request> TokenEndpoint::Requests() const {
    std::vector<Request> requests;
    std::ifstream in(folder_ + "/requests.log");
    std::string line;
    while (std::getline(in, line)) {
        // Only lines starting with "CT " open a request, and the line after each is its form body.
        // The body is split at '&'; fields without '=' are skipped, and a repeated field keeps its
        // last value.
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
