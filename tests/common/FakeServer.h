#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ssl_st;

struct ssl_ctx_st;

namespace smtpclt::test {

// A scripted SMTP (or any line protocol) server on loopback for tests.
//
//   FakeServer server;                       // listens on 127.0.0.1, ephemeral port
//   server.Send("220 fake ESMTP")
//         .Expect("EHLO client.test")
//         .Send("250-fake").Send("250 AUTH LOGIN")
//         .ExpectPrefix("MAIL FROM:")
//         .Send("250 ok")
//         .ReadUntil("DATA").Send("354 go on")
//         .ReadData().Send("250 queued")
//         .Expect("QUIT");
//   server.Start();
//   ... connect a client to server.Port() ...
//   server.Wait();
//   EXPECT_EQ(server.Received(), "EHLO client.test\r\n...");
//
// Each connection plays its own script (NextConnection() begins the next
// one); the connection is closed when its script ends. A line the client sends
// that does not match, a client that closes early, and every wait that runs out
// (Timeout, 5 s by default) are reported as test failures (from the server
// thread) and kept in Errors(). Every byte received is recorded.
//
// Steps that check the client (Expect, ExpectPrefix, ReadLine, ReadUntil,
// ReadData) always run to their end or time-out; steps that only wait (a
// connection not yet accepted, Silent, SendEndless, Stall, the final drain)
// end at once when the server is destroyed, so the destructor always returns
// within one time-out.
//
// TLS (with the certificate given to Certificate()): StartTLS() runs the server's
// handshake at that point of the script (first, for implicit TLS; after the
// reply to STARTTLS otherwise) and every later step reads and writes through
// it; Received() then holds the decrypted bytes. ExpectTlsRefused() is a
// handshake the client must abandon; the connection ends there. With
// RequireClientCertificate() every handshake asks for the client's
// certificate and fails without one of that authority (sending the alert, as
// a server on OpenSSL does); RefuseClientCertificate() is such a handshake,
// which must fail, and the connection ends there.
class FakeServer {
public:
    struct Options {
        std::string address = "127.0.0.1";  // or "::1"
        int port = 0;                       // 0: a free ephemeral port
        int timeout_ms = 5000;              // bound of every wait
        int receive_buffer = 0;             // SO_RCVBUF of each connection; 0: the system's
    };

    FakeServer();
    explicit FakeServer(Options options);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int Port() const { return port_; }
    // The PEM certificate chain and key of StartTLS; before Start().
    FakeServer& Certificate(const std::string& cert_file, const std::string& key_file);
    // The PEM authorities a client certificate must come from; before Start().
    FakeServer& RequireClientCertificate(const std::string& ca_file);
    // Speaks TLS 1.2 at most, where a refused client certificate is told
    // during the handshake; before Start().
    FakeServer& AtMostTls12();

    // Script of the current connection.
    FakeServer& Send(const std::string& line);            // line + CR LF
    FakeServer& SendRaw(const std::string& bytes);        // bytes as they are
    FakeServer& Expect(const std::string& line);          // the next line equals line
    FakeServer& ExpectPrefix(const std::string& prefix);  // the next line begins with prefix
    FakeServer& ReadLine();                               // one line, whatever it holds
    FakeServer& ReadUntil(const std::string& line);       // lines up to one that equals line
    FakeServer& ReadData();                               // lines up to the lone "." line
    FakeServer& Silent(int ms = -1);  // no reply: until the client closes or ms (-1: the time-out)
    FakeServer& Close();              // close now, abruptly
    FakeServer& StartTLS();           // the server's TLS handshake
    FakeServer& ExpectTlsRefused();   // a handshake the client abandons; then the end
    FakeServer& NextConnection();     // the script of one more connection follows
    // A handshake the server ends for the client's certificate; then the end.
    FakeServer& RefuseClientCertificate();

    // Bytes without a line end until the client closes, limit bytes are out or
    // the time-out; what the client sends meanwhile is taken as by Silent.
    FakeServer& SendEndless(std::size_t limit);
    // Neither read nor write (a stalled server): for ms (-1: the time-out), or
    // until the server is destroyed.
    FakeServer& Stall(int ms = -1);

    void Start();
    // Until every script has been played (each step bounded); reports a connection never made.
    void Wait();

    // What the client sent on a connection, every byte, as received.
    std::string Received(std::size_t connection = 0) const;
    // The lines the client sent on a connection, without their CR LF (or LF).
    std::vector<std::string> ReceivedLines(std::size_t connection = 0) const;
    // The data of each ReadData step, as on the wire (dot rule not undone), without the "." line.
    std::vector<std::string> Data(std::size_t connection = 0) const;
    // "S: line" for what was sent, "C: line" for each line read, in order.
    std::string Transcript(std::size_t connection = 0) const;
    std::vector<std::string> Errors() const;
    std::size_t Connections() const;  // accepted so far

private:
    struct Step {
        enum class Kind {
            kSend,
            kExpect,
            kExpectPrefix,
            kReadLine,
            kReadUntil,
            kReadData,
            kSilent,
            kClose,
            kSendEndless,
            kStall,
            kStartTls,
            kTlsRefused,
            kRefuseClient
        } kind;
        std::string text;
        int ms = -1;
        std::size_t limit = 0;
    };
    struct Conn {
        std::string received;
        std::vector<std::string> data;
        std::string transcript;
    };
    enum class ReadResult { kOk, kClosed, kTimedOut, kStopped };

    FakeServer& Add(Step step);
    void Run();
    int AcceptOne(std::size_t index);
    void Play(std::size_t index, int fd);
    ReadResult ReadMore(std::size_t index, int fd, long long deadline_ms, bool stoppable);
    ReadResult GetLine(std::size_t index, int fd, std::string& pending, std::string& line,
                       long long deadline_ms, std::string* raw = nullptr);
    bool SendBytes(std::size_t index, int fd, const std::string& bytes, const std::string& shown);
    void SendEndlessLine(std::size_t index, int fd, std::size_t limit);
    // The handshake; true when it completed. The caller reports the failure.
    bool Handshake(std::size_t index, int fd, std::string& failure);
    void EndTLS(int fd);
    void Note(std::size_t index, const std::string& text);
    void Fail(std::size_t index, const std::string& what);
    long long Deadline(int ms) const;

    Options options_;
    std::string cert_file_;
    std::string key_file_;
    std::string client_ca_file_;
    bool at_most_tls12_ = false;
    int listen_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::vector<std::vector<Step>> scripts_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Conn> conns_;
    std::vector<std::string> errors_;
    // The TLS state of the connection being played (server thread only).
    ssl_ctx_st* tls_context_ = nullptr;
    ssl_st* tls_ = nullptr;
};

}  // namespace smtpclt::test
