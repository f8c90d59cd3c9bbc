#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "net/PublicKeyPin.h"
#include "net/SocketTransport.h"

struct ssl_st;

struct ssl_ctx_st;

namespace smtpclt::net {

// A failure of the TLS layer itself: a refused certificate, a broken record,
// a CA file that cannot be read. Socket failures under it stay SocketError.
class TlsError : public Error {
public:
    // What failed. A certificate no trusted authority vouches for (unknown
    // issuer, self-signed) is told from one that is wrong in itself (the
    // name, the dates): only the first is helped by another authority.
    enum class Kind {
        kFailed,  // set-up, handshake or a broken record
        kTimedOut,
        kCertificateNotTrusted,
        kNameMismatch,
        kCertificateRefused,
        // The server's alert about the client's certificate: none given,
        // an unknown authority, expired, ...
        kClientCertificateRefused,
        // The server's key matches none of the pins.
        kPinMismatch,
    };
    explicit TlsError(const std::string& message, Kind kind = Kind::kFailed) : Error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// What a TLS connection trusts and checks.
struct TlsOptions {
    // A PEM file of further trusted authorities (for private servers); the
    // system's trusted authorities are always used.
    std::string ca_file;
    // false skips the check of the certificate and the host name. Only ever
    // set on the user's explicit request.
    bool verify_peer = true;
    // The name the certificate must carry, also sent as SNI; empty: the host
    // of the connect.
    std::string host_name;
    // A certificate (PEM chain) to show a server that asks for one, its key
    // (empty: in cert_file too) and the key's passphrase (none: not
    // encrypted). Read again at each handshake (ClientCertificate).
    std::string cert_file;
    std::string key_file;
    std::optional<std::string> key_passphrase;
    // The server's public key must match one of these (any one passes),
    // whether or not the certificate is checked; empty: no pinning.
    std::vector<PublicKeyPin> pins;
};

// The transport over one TCP socket that can speak TLS (OpenSSL): plain
// until StartTls, encrypted from then on, so a connection can begin in clear
// text and switch (STARTTLS) or switch right after the connect (implicit
// TLS); the session says when. The buffered connection uses it as any
// transport: reads, writes, waits and closes go through TLS once it is active.
class TlsTransport : public SocketTransport {
public:
    TlsTransport() = default;
    ~TlsTransport() override;

    // The client handshake on the connected socket, within the read time-out
    // of the connect. On failure the socket is closed (nothing more may go
    // out in clear text) and TlsError, or SocketError for a failing socket,
    // is raised.
    void StartTls(const TlsOptions& options);
    bool tls_active() const { return ssl_ != nullptr; }
    // "TLSv1.3" and the cipher's name; empty before the handshake.
    std::string Protocol() const;
    std::string Cipher() const;
    // The server certificate's subject and issuer (RFC 2253 form, e.g.
    // "CN=localhost") and the end of its validity ("2027-03-01 12:00:00 UTC");
    // empty before the handshake or when the server sent none.
    std::string PeerSubject() const;
    std::string PeerIssuer() const;
    std::string PeerNotAfter() const;
    // The pin of the server certificate's public key ("sha256//..."); empty
    // before the handshake or when the server sent none.
    std::string PeerPublicKeyPin() const;

    void Connect(const ConnectionOptions& options, const StatusEvent& on_status) override;
    void Close() override;
    bool WaitReadable(Timeout timeout) override;
    int ReceiveRaw(void* buffer, int length) override;
    int SendRaw(const void* buffer, int length) override;

protected:
    // Waits until the socket is readable (or writable); false on time-out.
    // Every wait of the transport comes here, so a derived transport can end
    // them from another thread.
    virtual bool WaitSocket(bool for_write, Timeout timeout);

private:
    // What one TLS call came to.
    struct Outcome {
        enum class Kind { kData, kWantRead, kWantWrite, kClosed, kSocketError, kTlsError } kind = Kind::kData;
        int value = 0;  // bytes
        SocketErrorCode error = SocketErrorCode::kNone;
        std::string detail;  // the TLS failure, in words
        TlsError::Kind failure = TlsError::Kind::kFailed;
    };
    Outcome Classify(int result) const;
    // Hands a closing outcome to the connection: 0, -1 with the socket error
    // recorded, or TlsError (after closing) for a TLS failure.
    int Deliver(const Outcome& outcome, const char* prefix);
    // Gives up the connection: TLS freed, socket closed, then TlsError with
    // message, or SocketError when socketError is not 0.
    [[noreturn]] void Abandon(const std::string& message,
                              SocketErrorCode socket_error = SocketErrorCode::kNone,
                              TlsError::Kind kind = TlsError::Kind::kFailed);
    void FreeTls(bool notify_peer);
    // The client certificate of options set on the context (leaves the
    // connection abandoned when it cannot be used).
    void UseClientCertificate(const TlsOptions& options);
    // After the handshake: abandons the connection when the server's key
    // matches none of the pins.
    void CheckPins(const TlsOptions& options);
    // Sends the records the BIO holds, waiting for room: 0, or -1 with the
    // socket error recorded (the connection failed).
    int SendHeld();
    // -1 with kWouldBlock recorded: no room within the write time-out.
    int WriteTimedOut();

    std::string host_;           // the host of the connect
    Timeout handshake_timeout_;  // the read time-out of the connect
    std::string checked_name_;   // the name the certificate must carry
    // A client certificate was offered at the last handshake.
    bool client_certificate_ = false;
    ssl_ctx_st* context_ = nullptr;
    ssl_st* ssl_ = nullptr;
    bool failed_ = false;  // a fatal error: no more TLS calls
    SocketErrorCode failed_socket_error_ = SocketErrorCode::kNone;
    // What WaitReadable learnt while looking for data and ReceiveRaw must report.
    bool holding_ = false;
    Outcome held_;
};

}  // namespace smtpclt::net
