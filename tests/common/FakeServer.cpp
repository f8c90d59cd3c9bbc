/*
 * Runs a scripted line server on a thread of its own: the test queues steps per connection, then
 * Start launches Run, which accepts one connection per script in order, plays its steps, drains
 * the client and closes. Bytes received, lines read, ReadData bodies and failures go into conns_
 * and errors_ under mutex_, which the test thread reads through the accessors. Scripts and TLS
 * settings are fixed before Start, enforced through thread_.joinable(). Every wait is bounded
 * through Deadline, and the destructor sets stopping_ and writes to the wake pipe so stoppable
 * polls end at once; tls_ and tls_context_ belong to the server thread and are freed after each
 * connection.
 */
#include "common/FakeServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace smtpclt::test {

namespace {

long long NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Renders a line for the transcript and failure messages: CR and LF as \r and \n, other control
// bytes and bytes from 127 up as \xHH, so a tab shows as \x09.
std::string Shown(const std::string& line) {
    std::string out;
    for (unsigned char c : line) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 32 || c >= 127) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else
            out.push_back(static_cast<char>(c));
    }
    return out;
}

}  // namespace

FakeServer::FakeServer() : FakeServer(Options{}) {}

FakeServer::FakeServer(Options options) : options_(std::move(options)) {
    // The first connection's script exists from the start, so steps can be added without calling
    // NextConnection first.
    scripts_.emplace_back();
    addrinfo hints{};
    // AI_NUMERICHOST takes only a numeric address, with no name lookup; AI_PASSIVE asks for an
    // address to bind.
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* ai = nullptr;
    if (getaddrinfo(options_.address.c_str(), std::to_string(options_.port).c_str(), &hints, &ai) != 0 ||
        ai == nullptr)
        throw std::runtime_error("FakeServer: bad address " + options_.address);
    listen_ = socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Set before listen, so each accepted connection has it from the start.
    if (options_.receive_buffer > 0)
        setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &options_.receive_buffer, sizeof options_.receive_buffer);
    // The && chain stops at a failed socket, so a -1 listen_ never reaches bind or listen.
    bool ok = listen_ >= 0 && bind(listen_, ai->ai_addr, ai->ai_addrlen) == 0 && listen(listen_, 8) == 0;
    freeaddrinfo(ai);
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    // getsockname gives the port really bound, which differs from options_.port when that is 0.
    if (!ok || getsockname(listen_, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
        int err = errno;
        if (listen_ >= 0) close(listen_);
        throw std::runtime_error(std::string("FakeServer: cannot listen: ") + std::strerror(err));
    }
    // The port is read from the structure of the bound family, and ntohs turns it from network
    // order into a host number.
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    // The poll loops watch the read end of this pipe beside the socket, so a byte written by the
    // destructor wakes them.
    if (pipe2(wake_, O_CLOEXEC) != 0) {
        close(listen_);
        throw std::runtime_error("FakeServer: pipe failed");
    }
}

FakeServer::~FakeServer() {
    // Set before the wake byte, so a loop woken by it sees the flag when it checks at its top.
    stopping_ = true;
    if (wake_[1] >= 0) {
        char c = 's';
        (void)!write(wake_[1], &c, 1);
    }
    // Joined before listen_ and the pipe are closed, since the server thread polls both.
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) close(listen_);
    for (int fd : wake_)
        if (fd >= 0) close(fd);
}

FakeServer& FakeServer::Add(Step step) {
    if (thread_.joinable()) throw std::logic_error("FakeServer: script changed after Start()");
    // Steps go to the last script, the one begun by the latest NextConnection.
    scripts_.back().push_back(std::move(step));
    return *this;
}

// Send adds CR LF; SendRaw puts the bytes on the wire unchanged.
FakeServer& FakeServer::Send(const std::string& line) { return Add({Step::Kind::kSend, line + "\r\n"}); }
FakeServer& FakeServer::SendRaw(const std::string& bytes) { return Add({Step::Kind::kSend, bytes}); }
FakeServer& FakeServer::Expect(const std::string& line) { return Add({Step::Kind::kExpect, line}); }
FakeServer& FakeServer::ExpectPrefix(const std::string& prefix) {
    return Add({Step::Kind::kExpectPrefix, prefix});
}
FakeServer& FakeServer::ReadLine() { return Add({Step::Kind::kReadLine, ""}); }
FakeServer& FakeServer::ReadUntil(const std::string& line) { return Add({Step::Kind::kReadUntil, line}); }
FakeServer& FakeServer::ReadData() { return Add({Step::Kind::kReadData, ""}); }
// An ms of -1 stands for the Options time-out, resolved later by Deadline.
FakeServer& FakeServer::Silent(int ms) { return Add({Step::Kind::kSilent, "", ms}); }
FakeServer& FakeServer::Close() { return Add({Step::Kind::kClose, ""}); }
FakeServer& FakeServer::SendEndless(std::size_t limit) {
    return Add({Step::Kind::kSendEndless, "", -1, limit});
}
FakeServer& FakeServer::Stall(int ms) { return Add({Step::Kind::kStall, "", ms}); }
FakeServer& FakeServer::Certificate(const std::string& cert_file, const std::string& key_file) {
    if (thread_.joinable()) throw std::logic_error("FakeServer: certificate changed after Start()");
    cert_file_ = cert_file;
    key_file_ = key_file;
    return *this;
}

FakeServer& FakeServer::RequireClientCertificate(const std::string& ca_file) {
    if (thread_.joinable()) throw std::logic_error("FakeServer: client authority changed after Start()");
    client_ca_file_ = ca_file;
    return *this;
}

FakeServer& FakeServer::AtMostTls12() {
    if (thread_.joinable()) throw std::logic_error("FakeServer: TLS version changed after Start()");
    at_most_tls12_ = true;
    return *this;
}

FakeServer& FakeServer::StartTLS() { return Add({Step::Kind::kStartTls, ""}); }
FakeServer& FakeServer::RefuseClientCertificate() { return Add({Step::Kind::kRefuseClient, ""}); }
FakeServer& FakeServer::ExpectTlsRefused() { return Add({Step::Kind::kTlsRefused, ""}); }

FakeServer& FakeServer::NextConnection() {
    if (thread_.joinable()) throw std::logic_error("FakeServer: script changed after Start()");
    scripts_.emplace_back();
    return *this;
}

void FakeServer::Start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { Run(); });
}

// Returns once Run has returned: every script played, a connection never made, or the server
// stopping.
void FakeServer::Wait() {
    if (thread_.joinable()) thread_.join();
}

// Absolute steady-clock milliseconds; with now at 1000, ms -1 and the default 5000, the deadline
// is 6000.
long long FakeServer::Deadline(int ms) const { return NowMs() + (ms < 0 ? options_.timeout_ms : ms); }

void FakeServer::Note(std::size_t index, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // conns_[index] must exist; AcceptOne adds it before Play runs.
    conns_[index].transcript += text + "\n";
}

void FakeServer::Fail(std::size_t index, const std::string& what) {
    std::string message = "FakeServer connection " + std::to_string(index) + ": " + what;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        errors_.push_back(message);
        // errors_ keeps the bare message; only the test report gets the transcript, and
        // ADD_FAILURE runs after the lock is released.
        if (index < conns_.size()) message += "\ntranscript so far:\n" + conns_[index].transcript;
    }
    ADD_FAILURE() << message;
}

void FakeServer::Run() {
    // SSL_write has no MSG_NOSIGNAL: a client that closes while we write must
    // fail that write, not end the test program before it shows the
    // transcript. Blocked on this thread only, so the client under test must
    // still guard its own writes.
    sigset_t broken_pipe;
    sigemptyset(&broken_pipe);
    sigaddset(&broken_pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &broken_pipe, nullptr);
    // Connection i is accepted only after connection i-1's script has ended and its TLS state and
    // socket are gone.
    for (std::size_t i = 0; i < scripts_.size(); ++i) {
        int fd = AcceptOne(i);
        // A missed connection or stopping ends Run, leaving later scripts unplayed.
        if (fd < 0) return;
        Play(i, fd);
        // TLS state is freed before each close, so the next connection's handshake starts from a
        // new context.
        EndTLS(fd);
        close(fd);
    }
}

int FakeServer::AcceptOne(std::size_t index) {
    // One deadline covers the whole wait for this connection, however many polls it takes.
    long long deadline = Deadline(-1);
    for (;;) {
        long long left = deadline - NowMs();
        // stopping_ is checked before the time-out, so a destroyed server reports no missing
        // connection.
        if (stopping_) return -1;
        if (left <= 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            errors_.push_back("no connection " + std::to_string(index) + " within the time-out");
            ADD_FAILURE() << "FakeServer: " << errors_.back();
            return -1;
        }
        pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        int r = poll(fds, 2, static_cast<int>(left));
        if (r < 0 && errno != EINTR) return -1;
        // The wake pipe is readable: back to the top, where stopping_ ends the wait.
        if (fds[1].revents) continue;  // destruction: checked at the top
        if (r > 0 && (fds[0].revents & POLLIN)) {
            int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            // A failed accept4 retries within the same deadline.
            if (fd < 0) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            // The record is made under the lock before the fd is returned, so conns_[index]
            // matches script index for Play.
            conns_.emplace_back();
            return fd;
        }
    }
}

// Reads once, appending up to 16384 bytes to conns_[index].received, and returns kOk; callers find
// the new bytes by the size they noted before. With stoppable false the wake pipe is not polled
// and stopping_ is ignored, so checking steps run to their deadline even during destruction.
FakeServer::ReadResult FakeServer::ReadMore(std::size_t index, int fd, long long deadline_ms,
                                            bool stoppable) {
    for (;;) {
        if (stoppable && stopping_) return ReadResult::kStopped;
        long long left = deadline_ms - NowMs();
        if (left <= 0) return ReadResult::kTimedOut;
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // Bytes already decrypted wait inside TLS, not in the socket.
        const bool buffered = tls_ && SSL_pending(tls_) > 0;
        int r = buffered ? 1 : poll(fds, stoppable ? 2 : 1, static_cast<int>(left));
        // Poll did not run here, so its results are set by hand: the socket counts as readable and
        // a wake byte cannot skip the buffered read.
        if (buffered) fds[0].revents = POLLIN, fds[1].revents = 0;
        if (r < 0 && errno != EINTR) return ReadResult::kClosed;
        // r == 0 is poll's own time-out; the loop goes on to the top, where left <= 0 returns
        // kTimedOut.
        if (r <= 0) continue;
        if (stoppable && fds[1].revents) continue;
        if (!fds[0].revents) continue;
        char buf[16384];
        ssize_t n;
        if (tls_) {
            n = SSL_read(tls_, buf, sizeof buf);
            if (n <= 0) {
                int e = SSL_get_error(tls_, static_cast<int>(n));
                ERR_clear_error();
                // A record only partly arrived: poll again for the rest.
                if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) continue;  // no data yet
                return ReadResult::kClosed;
            }
        } else {
            n = recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            // n == 0 is an orderly close by the client.
            if (n <= 0) return ReadResult::kClosed;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        conns_[index].received.append(buf, static_cast<std::size_t>(n));
        return ReadResult::kOk;
    }
}

// Lines end at LF; the line given back has its CR LF (or lone LF) removed.
FakeServer::ReadResult FakeServer::GetLine(std::size_t index, int fd, std::string& pending, std::string& line,
                                           long long deadline_ms, std::string* raw) {
    for (;;) {
        // Lines already in pending are served before any read, so one read holding several lines
        // serves several calls.
        auto lf = pending.find('\n');
        if (lf != std::string::npos) {
            // raw keeps the line end as sent, which ReadData needs to tell CR LF "." CR LF from a
            // bare LF.
            if (raw) *raw = pending.substr(0, lf + 1);
            line = pending.substr(0, lf);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            pending.erase(0, lf + 1);
            Note(index, "C: " + Shown(line));
            return ReadResult::kOk;
        }
        std::size_t before;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The size before the read marks where the new bytes begin; received keeps everything,
            // while pending holds only what is not yet a line.
            before = conns_[index].received.size();
        }
        ReadResult r = ReadMore(index, fd, deadline_ms, false);
        if (r != ReadResult::kOk) return r;
        std::lock_guard<std::mutex> lock(mutex_);
        pending += conns_[index].received.substr(before);
    }
}

bool FakeServer::SendBytes(std::size_t index, int fd, const std::string& bytes, const std::string& shown) {
    // Noted before sending, so the transcript shows the step even when the write fails.
    Note(index, "S: " + shown);
    std::size_t off = 0;
    // Loops until every byte is out, since send and SSL_write may take only part; a zero or
    // negative result, other than EINTR on the plain socket, counts as the client gone.
    while (off < bytes.size()) {
        ssize_t n = tls_ ? SSL_write(tls_, bytes.data() + off, static_cast<int>(bytes.size() - off))
                         : send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (tls_ && n <= 0) ERR_clear_error();
        if (!tls_ && n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Fail(index, "the client closed before S: " + shown);
            return false;
        }
        off += static_cast<std::size_t>(n);
    }
    return true;
}

void FakeServer::SendEndlessLine(std::size_t index, int fd, std::size_t limit) {
    // Writes 4096-byte pieces of 'x' until limit, a close, a failed write, the time-out or
    // stopping; a limit of 10000 goes out as 4096, 4096 and 1808 when each write takes its whole
    // piece.
    const std::string chunk(4096, 'x');
    const long long deadline = Deadline(-1);
    std::size_t sent = 0;
    bool client_closed = false;
    while (sent < limit && !client_closed && !stopping_) {
        const long long left = deadline - NowMs();
        if (left <= 0) break;
        pollfd fds[2] = {{fd, POLLIN | POLLOUT, 0}, {wake_[0], POLLIN, 0}};
        const bool buffered = tls_ && SSL_pending(tls_) > 0;
        // As in ReadMore, decrypted bytes waiting inside TLS skip the poll.
        const int r = buffered ? 1 : poll(fds, 2, static_cast<int>(left));
        if (r < 0 && errno != EINTR) break;
        // A wake byte sends the loop back to its check of stopping_.
        if (r <= 0 || (!buffered && fds[1].revents)) continue;
        // What the client writes meanwhile is taken, so it never waits on us.
        if (buffered || (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            client_closed = ReadMore(index, fd, deadline, true) != ReadResult::kOk;
        // Writes only when poll reported room; in the buffered case poll did not run, so revents
        // is 0 and this round only reads.
        if (client_closed || !(fds[0].revents & POLLOUT)) continue;
        const int piece = static_cast<int>(std::min(chunk.size(), limit - sent));
        ssize_t n;
        if (tls_) {
            n = SSL_write(tls_, chunk.data(), piece);
            if (n <= 0) ERR_clear_error();
        } else {
            // MSG_DONTWAIT keeps a full client buffer from blocking here; EAGAIN goes back to
            // poll.
            n = send(fd, chunk.data(), static_cast<std::size_t>(piece), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        }
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    // The transcript gets one summary line, not the bytes themselves.
    Note(index, "S: (" + std::to_string(sent) + " bytes without a line end)");
}

void FakeServer::Play(std::size_t index, int fd) {
    // Shared by every step, so bytes read ahead by one step are seen as lines by the next.
    std::string pending;  // received but not yet taken as lines
    // kTimedOut is reported as a time-out, any other result as a close; GetLine reads with
    // stoppable false and so never yields kStopped.
    auto problem = [&](ReadResult r, const std::string& waiting_for) {
        Fail(index, (r == ReadResult::kTimedOut ? "timed out waiting for "
                                                : "the client closed while waiting for ") +
                        waiting_for);
    };
    for (const Step& step : scripts_[index]) {
        std::string line;
        ReadResult r = ReadResult::kOk;
        switch (step.kind) {
            case Step::Kind::kSend: {
                std::string shown = step.text;
                // Only the shown copy loses the CR LF that Send added; SendRaw bytes without it
                // are shown as they are.
                if (shown.size() >= 2 && shown.compare(shown.size() - 2, 2, "\r\n") == 0)
                    shown.resize(shown.size() - 2);
                if (!SendBytes(index, fd, step.text, Shown(shown))) return;
                break;
            }
            case Step::Kind::kExpect:
                r = GetLine(index, fd, pending, line, Deadline(-1));
                if (r != ReadResult::kOk) return problem(r, "C: " + Shown(step.text));
                // A mismatch is reported, but the script goes on with the next step.
                if (line != step.text)
                    Fail(index, "expected C: " + Shown(step.text) + "\n     got C: " + Shown(line));
                break;
            case Step::Kind::kExpectPrefix:
                r = GetLine(index, fd, pending, line, Deadline(-1));
                if (r != ReadResult::kOk) return problem(r, "C: " + Shown(step.text) + "...");
                // compare fails as well when the line is shorter than the prefix.
                if (line.compare(0, step.text.size(), step.text) != 0)
                    Fail(index, "expected C: " + Shown(step.text) + "...\n     got C: " + Shown(line));
                break;
            case Step::Kind::kReadLine:
                r = GetLine(index, fd, pending, line, Deadline(-1));
                if (r != ReadResult::kOk) return problem(r, "a line");
                break;
            case Step::Kind::kReadUntil: {
                // One deadline covers every line skipped; skipped lines stay in Received and the
                // transcript.
                long long deadline = Deadline(-1);
                do {
                    r = GetLine(index, fd, pending, line, deadline);
                    if (r != ReadResult::kOk) return problem(r, "C: " + Shown(step.text));
                } while (line != step.text);
                break;
            }
            case Step::Kind::kReadData: {
                long long deadline = Deadline(-1);
                std::string data, raw;
                for (;;) {
                    r = GetLine(index, fd, pending, line, deadline, &raw);
                    if (r != ReadResult::kOk) return problem(r, "the end of the data (CR LF . CR LF)");
                    // Only CR LF "." CR LF ends the data; anything else is data as sent.
                    if (raw == ".\r\n" &&
                        (data.empty() || (data.size() >= 2 && data.compare(data.size() - 2, 2, "\r\n") == 0)))
                        break;
                    // Lines go in with their line ends and any leading dot as sent.
                    data += raw;
                }
                std::lock_guard<std::mutex> lock(mutex_);
                conns_[index].data.push_back(std::move(data));
                break;
            }
            // Reads until the client closes or the deadline; both end the step normally, and bytes
            // that arrived are added to pending so later steps read them as lines.
            case Step::Kind::kSilent: {
                long long deadline = Deadline(step.ms);
                Note(index, "S: (silent)");
                std::size_t before;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    before = conns_[index].received.size();
                }
                do {
                    r = ReadMore(index, fd, deadline, true);
                } while (r == ReadResult::kOk);
                std::lock_guard<std::mutex> lock(mutex_);
                pending += conns_[index].received.substr(before);
                // kStopped means destruction: the script ends without the final drain.
                if (r == ReadResult::kStopped) return;
                break;
            }
            case Step::Kind::kClose:
                Note(index, "S: (close)");
                // Returning skips the drain and the TLS close below, so Run frees TLS and closes
                // the socket at once.
                return;
            case Step::Kind::kSendEndless: {
                std::size_t before;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    before = conns_[index].received.size();
                }
                SendEndlessLine(index, fd, step.limit);
                // A send ended by stopping ends the script; one ended by time-out, limit or close
                // goes on.
                if (stopping_) return;
                std::lock_guard<std::mutex> lock(mutex_);
                pending += conns_[index].received.substr(before);
                break;
            }
            case Step::Kind::kStall: {
                Note(index, "S: (stalled: reading nothing)");
                const long long deadline = Deadline(step.ms);
                // Only the wake pipe is polled, so whatever the client sends waits in the kernel's
                // buffers.
                for (long long left = deadline - NowMs(); left > 0 && !stopping_; left = deadline - NowMs()) {
                    pollfd wake = {wake_[0], POLLIN, 0};
                    // A poll error or interruption just recomputes the time left.
                    poll(&wake, 1, static_cast<int>(left));
                }
                if (stopping_) return;
                break;
            }
            case Step::Kind::kStartTls: {
                Note(index, "S: (TLS handshake)");
                // What the client sent before the handshake was read as lines
                // already; anything left over would be a client fault.
                if (!pending.empty())
                    Fail(index, "the client sent bytes before the handshake: " + Shown(pending));
                // Cleared so no pre-handshake bytes are taken as lines read through TLS.
                pending.clear();
                std::string failure;
                // A failed handshake ends the connection: Run frees the TLS state and closes.
                if (!Handshake(index, fd, failure)) return Fail(index, "TLS handshake failed: " + failure);
                break;
            }
            case Step::Kind::kTlsRefused: {
                Note(index, "S: (TLS handshake the client must refuse)");
                std::string failure;
                if (Handshake(index, fd, failure)) {
                    // The client may only learn of its refusal after the
                    // handshake's last message; it must then close at once.
                    std::size_t before;
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        before = conns_[index].received.size();
                    }
                    do {
                        r = ReadMore(index, fd, Deadline(-1), false);
                    } while (r == ReadResult::kOk);
                    std::lock_guard<std::mutex> lock(mutex_);
                    // A time-out or any new byte means the client went on; only a close with
                    // nothing more sent passes.
                    if (r == ReadResult::kTimedOut || conns_[index].received.size() != before) {
                        ADD_FAILURE() << "FakeServer connection " << index
                                      << ": the client went on after a handshake it should have refused";
                        errors_.push_back("TLS not refused");
                    }
                }
                // failure holds OpenSSL's reason when the handshake failed and stays empty when it
                // completed.
                Note(index, "S: (refused: " + failure + ")");
                return;
            }
            case Step::Kind::kRefuseClient: {
                Note(index, "S: (TLS handshake refusing the client's certificate)");
                std::string failure;
                // Here a completed handshake is the failure.
                if (Handshake(index, fd, failure))
                    return Fail(index, "the client's certificate was taken, or no certificate asked for");
                Note(index, "S: (refused: " + failure + ")");
                // The alert is out; what the client sent after its part of
                // the handshake is taken, so the close resets nothing.
                shutdown(fd, SHUT_WR);
                do {
                    // Drained until the client closes, the time-out, or stopping.
                    r = ReadMore(index, fd, Deadline(-1), true);
                } while (r == ReadResult::kOk);
                return;
            }
        }
    }
    // Script done: stop sending, take what the client still sends until it closes,
    // so our close never resets a connection that still has unread bytes.
    if (tls_) SSL_shutdown(tls_);
    // The drain below ends on the client's close, the time-out or stopping.
    shutdown(fd, SHUT_WR);
    ReadResult r;
    do {
        r = ReadMore(index, fd, Deadline(-1), true);
    } while (r == ReadResult::kOk);
}

// A new context per handshake from cert_file_ and key_file_; tls_context_ is left set even on
// failure, for EndTLS to free.
bool FakeServer::Handshake(std::size_t index, int fd, std::string& failure) {
    (void)index;
    tls_context_ = SSL_CTX_new(TLS_server_method());
    if (!tls_context_ || SSL_CTX_use_certificate_chain_file(tls_context_, cert_file_.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_context_, key_file_.c_str(), SSL_FILETYPE_PEM) != 1) {
        failure = "cannot load the certificate " + cert_file_ + " and key " + key_file_;
        ERR_clear_error();
        return false;
    }
    if (at_most_tls12_) SSL_CTX_set_max_proto_version(tls_context_, TLS1_2_VERSION);
    if (!client_ca_file_.empty()) {
        SSL_CTX_set_verify(tls_context_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        if (SSL_CTX_load_verify_locations(tls_context_, client_ca_file_.c_str(), nullptr) != 1) {
            failure = "cannot load the client authority " + client_ca_file_;
            ERR_clear_error();
            return false;
        }
    }
    // Every wait of the handshake is bounded like the other steps.
    timeval limit{options_.timeout_ms / 1000, (options_.timeout_ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    tls_ = SSL_new(tls_context_);
    SSL_set_fd(tls_, fd);
    // SSL_accept blocks on the socket until the handshake completes or fails.
    if (SSL_accept(tls_) == 1) return true;
    char text[256];
    // ERR_peek_error takes the earliest queued error without removing it; the queue is then
    // cleared so later OpenSSL calls start clean.
    ERR_error_string_n(ERR_peek_error(), text, sizeof text);
    failure = text;
    ERR_clear_error();
    SSL_free(tls_);
    // Null again, so ReadMore and SendBytes fall back to the plain socket.
    tls_ = nullptr;
    return false;
}

void FakeServer::EndTLS(int) {
    // Called after every connection, TLS or not; both pointers are reset so the next connection
    // starts without TLS.
    if (tls_) SSL_free(tls_);
    if (tls_context_) SSL_CTX_free(tls_context_);
    tls_ = nullptr;
    tls_context_ = nullptr;
    ERR_clear_error();
}

std::string FakeServer::Received(std::size_t connection) const {
    // Copies under mutex_, so the test thread may call this while the server thread runs; a
    // connection never accepted gives an empty string.
    std::lock_guard<std::mutex> lock(mutex_);
    return connection < conns_.size() ? conns_[connection].received : std::string();
}

// Splits at LF and drops a CR only before an LF; a last piece without LF is kept as is, so
// "A\r\nB" gives {"A", "B"} and a lone "A\r" gives {"A\r"}.
std::vector<std::string> FakeServer::ReceivedLines(std::size_t connection) const {
    std::string all = Received(connection);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t lf = all.find('\n', start);
        std::size_t end = lf == std::string::npos ? all.size() : lf;
        std::string line = all.substr(start, end - start);
        if (lf != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = lf == std::string::npos ? all.size() : lf + 1;
    }
    return lines;
}

std::vector<std::string> FakeServer::Data(std::size_t connection) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connection < conns_.size() ? conns_[connection].data : std::vector<std::string>();
}

std::string FakeServer::Transcript(std::size_t connection) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connection < conns_.size() ? conns_[connection].transcript : std::string();
}

std::vector<std::string> FakeServer::Errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

std::size_t FakeServer::Connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return conns_.size();
}

}  // namespace smtpclt::test
