#pragma once
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace smtpclt::test {

// A small proxy on loopback for tests: SOCKS5 (RFC 1928, with the
// username/password login of RFC 1929) or HTTP CONNECT (RFC 9110 section
// 9.3.6, Basic login). It connects to the target the client names and then
// relays bytes both ways; the reply goes out together with whatever the
// target sent first, so a client that reads past the proxy's answer loses
// the server's greeting.
//
//   TestProxy proxy({.kind = TestProxy::Kind::kSocks5});
//   ... connect through 127.0.0.1:proxy.Port() ...
//   EXPECT_EQ(proxy.Requests().at(0).host, "127.0.0.1");
//
// Names given as targets are looked up in Options::names only (no DNS). Every
// wait is bounded by the time-out; the destructor stops the threads and
// closes every socket.
class TestProxy {
public:
    enum class Kind { kSocks5, kHttp };
    enum class Behaviour {
        kRelay,   // connect and relay
        kRefuse,  // SOCKS reply refuse_code, or HTTP refuse_status
        kSilent,  // accept and never answer
    };
    struct Options {
        Kind kind = Kind::kSocks5;
        Behaviour behaviour = Behaviour::kRelay;
        // A login the proxy demands; none: it takes none.
        std::optional<std::pair<std::string, std::string>> login;
        std::map<std::string, std::string> names;  // target name -> address
        int refuse_code = 5;                       // SOCKS5 REP: connection refused
        std::string refuse_status = "HTTP/1.1 403 Forbidden";
        std::string address = "127.0.0.1";  // or "::1"
        int timeout_ms = 5000;
    };
    // What a client asked for, one per connection.
    struct Request {
        std::string peer_ip;       // the client's address as the proxy saw it
        std::string address_type;  // SOCKS5: "ipv4", "ipv6" or "name"; HTTP: "authority"
        std::string host;          // the target as the client gave it
        int port = 0;
        std::optional<std::pair<std::string, std::string>> login;  // as received
        std::string head;  // HTTP: the request's header block as received
    };

    explicit TestProxy(Options options);
    ~TestProxy();
    TestProxy(const TestProxy&) = delete;
    TestProxy& operator=(const TestProxy&) = delete;

    int Port() const { return port_; }
    // One per connection accepted so far; waits (at most the time-out) for
    // the connections still being served, so a client that has gone is in.
    std::vector<Request> Requests() const;
    std::vector<std::string> Errors() const;

private:
    void Run();
    void Serve(int client);
    // The target's descriptor after the handshake, or -1 when none is relayed.
    int Socks5(int client, Request& request);
    int Http(int client, Request& request);
    int ConnectTarget(const std::string& host, int port);
    void Relay(int client, int target, const std::string& reply);
    bool ReadExactly(int fd, std::string& out, std::size_t count);
    bool ReadLine(int fd, std::string& line);
    void Note(const std::string& error);

    Options options_;
    int listen_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::vector<std::thread> workers_;
    mutable std::mutex mutex_;
    mutable std::condition_variable served_;
    std::size_t accepted_ = 0;
    std::vector<Request> requests_;
    std::vector<std::string> errors_;
};

}  // namespace smtpclt::test
