/*
 * Runs a loopback SOCKS5 or HTTP CONNECT proxy for tests. The constructor binds a socket and
 * starts an accept thread (Run), which spawns one worker per connection (Serve). Each worker reads
 * the handshake with ReadExactly and ReadLine, records what the client asked for in a Request,
 * connects with ConnectTarget and hands both sockets to Relay. The destructor writes once to the
 * wake_ pipe, which then stays readable, so every poll that watches it returns at once and each
 * thread winds down. mutex_ guards accepted_, requests_ and errors_, and served_ lets Requests
 * wait until every accepted connection has been recorded.
 */
#include "common/TestProxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace smtpclt::test {

namespace {

using Clock = std::chrono::steady_clock;

// Gives the numeric address of the socket's remote end, or an empty string when getpeername fails;
// any family other than AF_INET is read as IPv6.
std::string PeerIp(int fd) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return "";
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
    else
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, text, sizeof text);
    return text;
}

// Loops because send may take only part of the bytes. It stops quietly on an error or a zero
// return, and MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
void SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// Decodes the text of a Basic login, giving an empty string for invalid input. The buffer can be
// as long as the text because decoding never yields more bytes than it reads.
std::string DecodeBase64(const std::string& text) {
    std::string out(text.size(), '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return "";
    out.resize(static_cast<std::size_t>(n));
    // EVP_DecodeBlock keeps the zero bytes of the padding.
    const std::size_t pad = text.size() - text.find_last_not_of('=') - 1;
    out.resize(out.size() - std::min(pad, out.size()));
    return out;
}

}  // namespace

TestProxy::TestProxy(Options options) : options_(std::move(options)) {
    // Any colon in the address selects IPv6, as for "::1". The port in bound stays zero, so the
    // system picks a free one, which getsockname reads back.
    const bool v6 = options_.address.find(':') != std::string::npos;
    listen_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage bound{};
    socklen_t len = 0;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&bound);
        a->sin6_family = AF_INET6;
        inet_pton(AF_INET6, options_.address.c_str(), &a->sin6_addr);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&bound);
        a->sin_family = AF_INET;
        inet_pton(AF_INET, options_.address.c_str(), &a->sin_addr);
        len = sizeof *a;
    }
    // Each setup step is checked in one chain. errno is saved before close can change it, and the
    // listening socket is closed here because a throwing constructor gets no destructor.
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&bound), len) != 0 ||
        listen(listen_, 16) != 0 || getsockname(listen_, reinterpret_cast<sockaddr*>(&bound), &len) != 0 ||
        pipe(wake_) != 0) {
        const int err = errno;
        if (listen_ >= 0) close(listen_);
        throw std::runtime_error(std::string("TestProxy: cannot listen: ") + std::strerror(err));
    }
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    // Started last, so Run finds the listening socket and the wake pipe already open.
    thread_ = std::thread([this] { Run(); });
}

TestProxy::~TestProxy() {
    stopping_ = true;
    (void)!write(wake_[1], "x", 1);
    // The accept thread is joined before the workers because it is the only thread that appends to
    // workers_; after this join the vector no longer changes.
    thread_.join();
    for (std::thread& worker : workers_) worker.join();
    close(listen_);
    close(wake_[0]);
    close(wake_[1]);
}

std::vector<TestProxy::Request> TestProxy::Requests() const {
    std::unique_lock<std::mutex> guard(mutex_);
    // Serve records one Request for each accepted connection, whether or not its handshake
    // succeeded. The wait therefore ends once all workers are done or the time-out passes, and the
    // list is returned either way.
    served_.wait_for(guard, std::chrono::milliseconds(options_.timeout_ms),
                     [this] { return requests_.size() >= accepted_; });
    return requests_;
}

std::vector<std::string> TestProxy::Errors() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return errors_;
}

void TestProxy::Note(const std::string& error) {
    std::lock_guard<std::mutex> guard(mutex_);
    errors_.push_back(error);
}

void TestProxy::Run() {
    while (!stopping_) {
        pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // A failed poll is retried. A readable wake pipe goes back to the loop test, which sees
        // stopping_ and ends the loop.
        if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) != 0) continue;
        const int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // Counted under the lock before the worker starts, so Requests never holds more
            // records than accepted connections.
            ++accepted_;
        }
        workers_.emplace_back([this, client] { Serve(client); });
    }
}

bool TestProxy::ReadExactly(int fd, std::string& out, std::size_t count) {
    // One deadline covers all count bytes, not each recv. The result is false on time-out, stop,
    // wake, a recv error or the peer closing.
    const auto deadline = Clock::now() + std::chrono::milliseconds(options_.timeout_ms);
    std::size_t got = 0;
    out.assign(count, '\0');
    while (got < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || stopping_) return false;
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left)) <= 0 || (fds[1].revents & POLLIN) != 0) return false;
        const ssize_t n = recv(fd, out.data() + got, count - got, 0);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool TestProxy::ReadLine(int fd, std::string& line) {
    line.clear();
    std::string c;
    // Reads one byte at a time, so each byte gets a fresh time-out. A run of 8192 bytes without a
    // newline fails, and a CR is removed only when it comes right before the LF.
    while (line.size() < 8192) {
        if (!ReadExactly(fd, c, 1)) return false;
        if (c[0] == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        line += c[0];
    }
    return false;
}

int TestProxy::ConnectTarget(const std::string& host, int port) {
    // Names are looked up only in options_.names. With AI_NUMERICHOST, any other text that is not
    // a numeric address fails here, and only the first address found is tried.
    auto it = options_.names.find(host);
    const std::string ip = it != options_.names.end() ? it->second : host;
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(ip.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) == 0;
    freeaddrinfo(found);
    if (!ok && fd >= 0) close(fd);
    return ok ? fd : -1;
}

void TestProxy::Serve(int client) {
    Request request;
    request.peer_ip = PeerIp(client);
    int target = -1;
    if (options_.behaviour == Behaviour::kSilent) {
        // Takes what comes and answers nothing, until the client goes or the time-out.
        std::string byte;
        while (ReadExactly(client, byte, 1)) {
        }
    } else {
        // Socks5 and Http return the target only after Relay has ended, so it can be closed at
        // once.
        target = options_.kind == Kind::kSocks5 ? Socks5(client, request) : Http(client, request);
    }
    if (target >= 0) close(target);
    close(client);
    // Appended even when the handshake failed, holding whatever fields were filled before that
    // point.
    std::lock_guard<std::mutex> guard(mutex_);
    requests_.push_back(request);
    served_.notify_all();
}

int TestProxy::Socks5(int client, Request& request) {
    std::string bytes;
    if (!ReadExactly(client, bytes, 2) || bytes[0] != 5) return -1;
    std::string methods;
    if (!ReadExactly(client, methods, static_cast<unsigned char>(bytes[1]))) return -1;
    // Method 2 is username/password and 0 is no login. When the wanted method is not offered, the
    // reply 0xFF says no method is acceptable.
    const char wanted = options_.login ? 2 : 0;
    if (methods.find(wanted) == std::string::npos) {
        SendAll(client, std::string("\x05\xff", 2));
        return -1;
    }
    SendAll(client, std::string{5, wanted});
    if (options_.login) {
        std::string head, user, password, size;
        // The login message is version 1, the user's length, the user, the password's length and
        // the password. In the reply, status 1 rejects the login and 0 accepts it.
        if (!ReadExactly(client, head, 2) || head[0] != 1 ||
            !ReadExactly(client, user, static_cast<unsigned char>(head[1])) ||
            !ReadExactly(client, size, 1) ||
            !ReadExactly(client, password, static_cast<unsigned char>(size[0])))
            return -1;
        request.login = {user, password};
        if (request.login != options_.login) {
            SendAll(client, std::string("\x01\x01", 2));
            return -1;
        }
        SendAll(client, std::string("\x01\x00", 2));
    }
    std::string head;
    // The request must be version 5 with command 1 (CONNECT). head[3] is the address type: 1 for
    // IPv4, 4 for IPv6, and 3 for a name preceded by its length.
    if (!ReadExactly(client, head, 4) || head[0] != 5 || head[1] != 1) return -1;
    std::string address;
    if (head[3] == 1 && ReadExactly(client, address, 4)) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, address.data(), text, sizeof text);
        request.address_type = "ipv4";
        request.host = text;
    } else if (head[3] == 4 && ReadExactly(client, address, 16)) {
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, address.data(), text, sizeof text);
        request.address_type = "ipv6";
        request.host = text;
    } else if (head[3] == 3 && ReadExactly(client, address, 1) &&
               ReadExactly(client, request.host, static_cast<unsigned char>(address[0]))) {
        request.address_type = "name";
    } else {
        return -1;
    }
    std::string port;
    if (!ReadExactly(client, port, 2)) return -1;
    // The port is big-endian: bytes 0x00 0x19 give 0*256+25 = 25.
    request.port = static_cast<unsigned char>(port[0]) * 256 + static_cast<unsigned char>(port[1]);
    const auto reply = [](int code) {
        // Builds a reply carrying the code, address type 1 and a fixed loopback address and port
        // as the bound address.
        return std::string{5, static_cast<char>(code), 0, 1, 127, 0, 0, 1, 0x04, 0x38};
    };
    if (options_.behaviour == Behaviour::kRefuse) {
        SendAll(client, reply(options_.refuse_code));
        return -1;
    }
    const int target = ConnectTarget(request.host, request.port);
    if (target < 0) {
        // Code 5 is sent when the target cannot be reached, which includes a name missing from
        // options_.names.
        SendAll(client, reply(5));
        return -1;
    }
    Relay(client, target, reply(0));
    return target;
}

int TestProxy::Http(int client, Request& request) {
    std::string line;
    if (!ReadLine(client, line)) return -1;
    // head keeps every line read, with CR LF put back, so a test can compare the header block as
    // it was sent.
    request.head = line + "\r\n";
    const std::string connect = "CONNECT ";
    const std::size_t end = line.rfind(" HTTP/1.1");
    // Only a request line that starts with "CONNECT " and contains " HTTP/1.1" gets through;
    // anything else gets 400.
    if (line.rfind(connect, 0) != 0 || end == std::string::npos) {
        SendAll(client, "HTTP/1.1 400 Bad Request\r\n\r\n");
        return -1;
    }
    const std::string authority = line.substr(connect.size(), end - connect.size());
    request.address_type = "authority";
    // The last colon splits host from port, so "[::1]:25" gives host "::1" once the brackets are
    // stripped, and port 25. Without a colon, colon+1 wraps to 0, so the whole authority serves as
    // both the host and the port text.
    const std::size_t colon = authority.rfind(':');
    request.host = authority.substr(0, colon);
    if (request.host.size() > 1 && request.host.front() == '[')
        request.host = request.host.substr(1, request.host.size() - 2);
    request.port = std::atoi(authority.substr(colon + 1).c_str());
    const std::string auth_prefix = "Proxy-Authorization: Basic ";
    // Header lines are read up to the empty one. A later Proxy-Authorization line replaces an
    // earlier one, and a decoded value without ':' gives an empty password.
    for (;;) {
        if (!ReadLine(client, line)) return -1;
        request.head += line + "\r\n";
        if (line.empty()) break;
        if (line.rfind(auth_prefix, 0) == 0) {
            const std::string decoded = DecodeBase64(line.substr(auth_prefix.size()));
            const std::size_t split = decoded.find(':');
            request.login = {decoded.substr(0, split),
                             split == std::string::npos ? "" : decoded.substr(split + 1)};
        }
    }
    // The login is checked before the refuse behaviour, so a wrong or missing login gets 407 even
    // when kRefuse is set.
    if (options_.login && request.login != options_.login) {
        SendAll(
            client,
            "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n\r\n");
        return -1;
    }
    if (options_.behaviour == Behaviour::kRefuse) {
        // refuse_status is only a status line; the empty body and the blank line complete the
        // response.
        SendAll(client, options_.refuse_status + "\r\nContent-Length: 0\r\n\r\n");
        return -1;
    }
    const int target = ConnectTarget(request.host, request.port);
    if (target < 0) {
        SendAll(client, "HTTP/1.1 502 Bad Gateway\r\n\r\n");
        return -1;
    }
    Relay(client, target, "HTTP/1.1 200 Connection established\r\nVia: 1.1 test-proxy\r\n\r\n");
    return target;
}

void TestProxy::Relay(int client, int target, const std::string& reply) {
    // The target's first bytes (a greeting) go in the same send as the reply.
    std::string first = reply;
    pollfd wait_target{target, POLLIN, 0};
    // Waits up to 200 ms for a greeting; if the target sends nothing by then, the reply goes out
    // alone.
    if (poll(&wait_target, 1, 200) > 0) {
        char buffer[4096];
        const ssize_t n = recv(target, buffer, sizeof buffer, 0);
        if (n > 0) first.append(buffer, static_cast<std::size_t>(n));
    }
    SendAll(client, first);
    char buffer[16384];
    while (!stopping_) {
        pollfd fds[3] = {{client, POLLIN, 0}, {target, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // The relay ends when neither side sends within timeout_ms or the wake pipe fires. It also
        // ends when either side closes or fails, in the loop below.
        if (poll(fds, 3, options_.timeout_ms) <= 0 || (fds[2].revents & POLLIN) != 0) return;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            const ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            // fds[1 - i] is the other socket, so bytes from the client go to the target and bytes
            // from the target go to the client.
            SendAll(fds[1 - i].fd, std::string(buffer, static_cast<std::size_t>(n)));
        }
    }
}

}  // namespace smtpclt::test
