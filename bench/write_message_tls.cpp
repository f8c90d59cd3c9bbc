// write_message_tls FILE CERT KEY CAFILE [ROUNDS]: WriteMessage with FILE
// attached, as in writer_bench, into three ends: a handler that discards, a
// plain loopback socket and a TLS loopback socket, each read and dropped by a
// sink thread (the TLS sink decrypts). Prints the best of ROUNDS (default 5)
// in MB/s (10^6 bytes of the file per second, wall clock, connect and
// handshake included).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "bench/DiscardTransport.h"
#include "bench/WriteData.h"
#include "mime/Message.h"
#include "mime/MessageParts.h"
#include "net/Connection.h"
#include "net/TlsTransport.h"

using smtpclt::mime::Attachment;
using smtpclt::mime::Message;
using smtpclt::net::Connection;
using smtpclt::net::TlsOptions;
using smtpclt::net::TlsTransport;

namespace {

// Accepts one connection, takes up TLS when given a context, and reads until the end.
class Sink {
public:
    // Port 0, from the zeroed address, has the kernel pick a free port, which getsockname reads
    // back. A backlog of 1 is enough because Run accepts one connection only.
    explicit Sink(SSL_CTX* context) : context_(context) {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 1) != 0)
            throw std::runtime_error("sink: cannot listen");
        socklen_t len = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    // The thread is joined first, so it is done with listen_ before the socket is closed.
    ~Sink() {
        if (thread_.joinable()) thread_.join();
        close(listen_);
    }
    int Port() const { return port_; }
    // The join waits until Run has seen the client close, so the count is final; main therefore
    // calls this only after client.Close().
    long long Received() {
        if (thread_.joinable()) thread_.join();
        return received_;
    }

private:
    // When the TLS handshake fails, the count stays 0, and main then throws "the sink got too
    // little".
    void Run() {
        const int fd = accept(listen_, nullptr, nullptr);
        if (fd < 0) return;
        // One static buffer is shared by all sinks; main keeps one Sink alive at a time.
        static char buffer[1 << 16];
        SSL* ssl = nullptr;
        if (context_) {
            ssl = SSL_new(context_);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                close(fd);
                return;
            }
        }
        for (;;) {
            // Under TLS the decrypted bytes are counted, otherwise the raw ones; 0 at an orderly
            // close or an error ends the loop.
            const long n = ssl ? SSL_read(ssl, buffer, sizeof buffer) : recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            received_ += n;
        }
        if (ssl) SSL_free(ssl);
        close(fd);
    }

    // Not owned here; nullptr means plain TCP.
    SSL_CTX* context_;
    int listen_ = -1;
    int port_ = 0;
    long long received_ = 0;
    std::thread thread_;
};

void Write(Connection& client, const std::string& path) {
    Message message;
    message.from.address = "sender@example.com";
    message.recipients.push_back({.address = "to@example.com"});
    message.subject = "Throughput";
    message.body.push_back("See the attached file.");
    message.parts.Add<Attachment>(path);
    WriteData(client, message);
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s FILE CERT KEY CAFILE [ROUNDS [SEND-BUFFER-BYTES]]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    // atoi gives 0 for text that is no number, so the max makes at least one round.
    const int rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 5;
    // Lets one build compare send buffer sizes; 0 keeps the connection's default.
    const int send_buffer = argc > 6 ? std::max(0, std::atoi(argv[6])) : 0;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    // The file's size, not the bytes sent, is what is counted, so headers and encoding add work
    // but not credit. For example, 52,428,800 bytes in 0.25 s give 209.7 MB/s.
    const double size = static_cast<double>(st.st_size);
    try {
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_chain_file(context, argv[2]) != 1 ||
            SSL_CTX_use_PrivateKey_file(context, argv[3], SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("cannot load the sink's certificate");

        // best[0] is for the discarding handler, best[1] for plain TCP and best[2] for TLS; each
        // keeps the fastest round.
        double best[3] = {0, 0, 0};
        std::string cipher;
        for (int round = 0; round < rounds; ++round) {
            {
                // The inner block destroys this connection before the socket rounds start.
                Connection client({}, std::make_unique<DiscardTransport>());
                if (send_buffer > 0)
                    client.options().send_buffer_size = static_cast<std::size_t>(send_buffer);
                const auto start = std::chrono::steady_clock::now();
                client.Connect();
                Write(client, path);
                client.Close();
                best[0] = std::max(best[0], size / Seconds(start) / 1e6);
            }
            // With tls 0 the round runs over plain TCP, with 1 over TLS; best[1 + tls] picks the
            // slot.
            for (int tls = 0; tls < 2; ++tls) {
                // The sink listens before Connect, so the client never finds the port closed.
                Sink sink(tls ? context : nullptr);
                auto owned = std::make_unique<TlsTransport>();
                // A reference is kept because ownership moves into the Connection. The plain round
                // differs only in that StartTls is never called.
                TlsTransport& transport = *owned;
                Connection client({}, std::move(owned));
                if (send_buffer > 0)
                    client.options().send_buffer_size = static_cast<std::size_t>(send_buffer);
                client.options().host = "127.0.0.1";
                client.options().port = sink.Port();
                // Timing starts before Connect, so the connect and the handshake are counted.
                const auto start = std::chrono::steady_clock::now();
                client.Connect();
                if (tls) {
                    TlsOptions options;
                    options.ca_file = argv[4];
                    transport.StartTls(options);
                    // Holds the last TLS round's protocol and cipher, for the line printed at the
                    // end.
                    cipher = transport.Protocol() + " " + transport.Cipher();
                }
                Write(client, path);
                // Close comes before Received; otherwise the sink would still be reading and the
                // join would never return.
                client.Close();
                const long long received = sink.Received();
                // Measured after the sink has read everything, so the rate includes draining the
                // socket.
                const double seconds = Seconds(start);
                if (received < static_cast<long long>(size))
                    throw std::runtime_error("the sink got too little");
                best[1 + tls] = std::max(best[1 + tls], size / seconds / 1e6);
            }
        }
        SSL_CTX_free(context);
        std::printf("%-34s %8.1f MB/s\n", "WriteMessage, discarding handler", best[0]);
        std::printf("%-34s %8.1f MB/s\n", "WriteMessage, loopback TCP", best[1]);
        std::printf("%-34s %8.1f MB/s  (%s)\n", "WriteMessage, loopback TLS", best[2], cipher.c_str());
        // Below 1 is the cost of TLS: 800 against 1000 MB/s prints 0.80.
        std::printf("TLS / plain TCP = %.2f\n", best[2] / best[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
