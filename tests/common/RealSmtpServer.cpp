/*
 * Starts the Python SMTP test server in a fresh temporary folder and reads back what it stored
 * there. The constructor turns Options into command-line flags for the script and waits through
 * PythonServer for its port. Stop ends the process and deletes the folder, and the destructor
 * calls it. Each accepted message is a "msg-" subdirectory holding the raw DATA, the client's
 * session bytes and two JSON files. Messages parses these into ReceivedMessage and ReceivedPart
 * values, decoding the base64 fields, and WaitForMessages polls the folder until enough appear.
 */
#include "common/RealSmtpServer.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/Json.h"

namespace smtpclt::test {

#ifndef SMTPCLT_SOURCE_DIR
#error "SMTPCLT_SOURCE_DIR must name the source tree"
#endif

namespace fs = std::filesystem;

namespace {

long long NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("RealSmtpServer: cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Compares per character through std::tolower, so "Subject" matches "SUBJECT"; strings of unequal
// length never match.
bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

ReceivedPart ReadPart(const JsonValue& j) {
    ReceivedPart p;
    // Each header is a three-element array of name, base64 raw value and decoded text; the raw
    // value is decoded from base64 here.
    for (const JsonValue& h : j["headers"].Items())
        p.headers.push_back({h[0].Str(), DecodeBase64(h[1].Str()), h[2].Str()});
    // Missing keys read as null through operator[], so absent fields become empty strings and
    // false rather than errors.
    p.content_type = j["content_type"].Str();
    p.charset = j["charset"].Str();
    p.filename = j["filename"].Str();
    p.disposition = j["disposition"].Str();
    p.transfer_encoding = j["transfer_encoding"].Str();
    p.is_multipart = j["is_multipart"].Bool();
    p.payload = DecodeBase64(j["payload_b64"].Str());
    for (const JsonValue& b : j["uu_blocks"].Items()) {
        p.uu_blocks.push_back({b["kind"].Str(), b["mode"].Str(), DecodeBase64(b["name_b64"].Str()),
                               DecodeBase64(b["data_b64"].Str()), b["complete"].Bool(), b["error"].Str()});
    }
    for (const JsonValue& d : j["defects"].Items()) p.defects.push_back(d.Str());
    return p;
}

ReceivedMessage ReadMessage(const fs::path& dir) {
    ReceivedMessage m;
    m.id = dir.filename().string();
    // ReadFile throws when any of the four files is missing, so a message directory lacking one of
    // them makes Messages throw.
    m.data = ReadFile(dir / "data.eml");
    m.session = ReadFile(dir / "session.bin");
    JsonValue env = JsonValue::Parse(ReadFile(dir / "envelope.json"));
    m.mail_from = env["mail_from"].Str();
    for (const JsonValue& r : env["rcpt_tos"].Items()) m.rcpt_tos.push_back(r.Str());
    m.auth_user = env["auth_user"].Str();
    m.auth_mechanism = env["auth_mechanism"].Str();
    m.helo = env["helo"].Str();
    m.tls = env["tls"].Str();
    m.client_cert = env["client_cert"].Str();
    JsonValue msg = JsonValue::Parse(ReadFile(dir / "message.json"));
    for (const JsonValue& part : msg["parts"].Items()) m.parts.push_back(ReadPart(part));
    return m;
}

}  // namespace

const ReceivedHeader* ReceivedPart::Header(const std::string& name) const {
    for (const ReceivedHeader& h : headers)
        if (SameText(h.name, name)) return &h;
    return nullptr;
}

const ReceivedPart* ReceivedMessage::Attachment(const std::string& name) const {
    for (const ReceivedPart& p : parts)
        if (!p.is_multipart && p.filename == name) return &p;
    return nullptr;
}

RealSmtpServer::RealSmtpServer() : RealSmtpServer(Options{}) {}

RealSmtpServer::RealSmtpServer(Options options) : options_(std::move(options)) {
    // mkdtemp replaces the XXXXXX in place with a unique suffix and creates the folder.
    char tmpl[] = "/tmp/smtpclt-smtpd-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("RealSmtpServer: mkdtemp failed");
    folder_ = tmpl;

    const std::string script = std::string(SMTPCLT_SOURCE_DIR) + "/tests/servers/smtp_server.py";
    // Port 0 leaves the choice of a free port to the server, which reports it back on its first
    // output line.
    std::vector<std::string> args = {script,   "--port",      "0",          "--dir",          folder_,
                                     "--user", options_.user, "--password", options_.password};
    if (options_.auth_required) args.push_back("--auth-required");
    if (!options_.auth_mechanisms.empty()) {
        std::string list;
        // Joins the names with commas: {"LOGIN", "PLAIN"} becomes "LOGIN,PLAIN".
        for (const std::string& m : options_.auth_mechanisms) list += (list.empty() ? "" : ",") + m;
        args.push_back("--auth-mechanisms");
        args.push_back(list);
    }
    if (!options_.tls.empty()) {
        for (const std::string& a : {std::string("--tls"), options_.tls, std::string("--cert"),
                                     options_.cert_file, std::string("--key"), options_.key_file})
            args.push_back(a);
    }
    if (!options_.client_ca_file.empty()) {
        args.push_back("--client-ca");
        args.push_back(options_.client_ca_file);
    }
    if (options_.require_tls) args.push_back("--require-tls");
    if (options_.smtp_utf8) args.push_back("--smtputf8");
    if (!options_.eight_bit_mime) args.push_back("--no-8bitmime");
    try {
        process_.Start("RealSmtpServer", args, options_.start_timeout_ms,
                       " (is python3-aiosmtpd installed?)");
    } catch (...) {
        Stop();
        throw;
    }
}

RealSmtpServer::~RealSmtpServer() { Stop(); }

void RealSmtpServer::Stop() {
    process_.Stop();
    // Clearing folder_ makes a second Stop, such as the destructor's after an explicit call, leave
    // the folder alone.
    if (!folder_.empty()) {
        std::error_code ec;
        fs::remove_all(folder_, ec);
        folder_.clear();
    }
}

std::vector<ReceivedMessage> RealSmtpServer::Messages() const {
    std::vector<fs::path> dirs;
    if (folder_.empty()) return {};
    for (const auto& e : fs::directory_iterator(folder_)) {
        std::string name = e.path().filename().string();
        if (e.is_directory() && name.rfind("msg-", 0) == 0) dirs.push_back(e.path());
    }
    // directory_iterator order is unspecified; sorting by path puts equal-width numbered names
    // such as msg-0001 and msg-0002 in order.
    std::sort(dirs.begin(), dirs.end());
    std::vector<ReceivedMessage> messages;
    for (const fs::path& d : dirs) messages.push_back(ReadMessage(d));
    return messages;
}

bool RealSmtpServer::WaitForMessages(std::size_t count, int timeout_ms) const {
    const long long deadline = NowMs() + timeout_ms;
    for (;;) {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(folder_))
            if (e.path().filename().string().rfind("msg-", 0) == 0) ++n;
        if (n >= count) return true;
        if (NowMs() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace smtpclt::test
