/*
 * Runs TLS over the socket transport through the non-blocking BIO, so every wait happens here in
 * WaitSocket under this layer's own time limits. StartTls builds the context and SSL object, sets
 * certificate checks, SNI and an optional client certificate, loops on the handshake and then
 * checks pins. Until StartTls succeeds, ssl_ is null, and ReceiveRaw, SendRaw and WaitReadable
 * fall through to SocketTransport. Classify turns an OpenSSL result into an Outcome. Deliver turns
 * that into a byte count, a stored socket error that keeps failed_ set, or a TlsError after
 * closing. WaitReadable can stash a final outcome in held_ for the next ReceiveRaw.
 */
#include "net/TlsTransport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <ctime>

#include "net/ClientCertificate.h"
#include "net/Resolver.h"
#include "net/TlsSocketBio.h"

namespace smtpclt::net {

namespace {

// The TLS layer's own texts.
const char* const kHandshakeFailed = "TLS handshake failed: ";
const char* const kReadFailed = "TLS read failed: ";
const char* const kWriteFailed = "TLS write failed: ";
const char* const kSetupFailed = "TLS set-up failed: ";
const char* const kHandshakeTimedOut = "TLS handshake timed out.";
const char* const kAlreadyActive = "TLS is already active on this connection";
const char* const kPeerClosed = "the server closed the connection";
const char* const kNoHostName = "no host name to check the certificate against";
const char* const kCAFileUnreadable = "cannot load the CA file ";
const char* const kNotValidFor = "the certificate is not valid for ";
const char* const kUnknownFailure = "unknown failure";
const char* const kClientCertificateRefused = "The server refused the TLS client certificate (";
const char* const kClientCertificateRequired = "The server requires a TLS client certificate (";
const char* const kPinMismatch = "the server's public key ";
const char* const kMatchesNoPin = " matches none of the pins ";

using Clock = std::chrono::steady_clock;

// What is left of a wait that began at start; none stays without limit.
Timeout Remaining(Clock::time_point start, Timeout timeout) {
    if (!timeout) return std::nullopt;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // Never negative: with a 5000 ms limit, 1200 ms spent leaves 3800 ms, and 6200 ms spent gives
    // 0, which makes the select a poll that does not wait.
    return spent >= *timeout ? std::chrono::milliseconds(0) : *timeout - spent;
}

// The first queued OpenSSL error in words; the queue is emptied.
std::string TakeErrorText(unsigned long& code) {
    // Peeking before clearing keeps the first queued error, hands its code back through code, and
    // drops any later ones.
    code = ERR_peek_error();
    ERR_clear_error();
    if (code == 0) return kUnknownFailure;
    // The bare reason is preferred; the full error string is the fallback when the library has
    // none for this code.
    if (const char* reason = ERR_reason_error_string(code)) return reason;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// A certificate name on one line: RFC 2253 with UTF-8 kept, control
// characters escaped.
std::string NameText(const X509_NAME* name) {
    if (!name) return "";
    BIO* out = BIO_new(BIO_s_mem());
    if (!out) return "";
    X509_NAME_print_ex(out, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long length = BIO_get_mem_data(out, &data);
    // The memory BIO's data is copied by the length BIO_get_mem_data reports, not up to a
    // terminator.
    std::string text = length > 0 ? std::string(data, static_cast<std::size_t>(length)) : "";
    BIO_free(out);
    return text;
}

// What a failed check of the server's certificate means for the user.
TlsError::Kind CertificateFailure(long verify) {
    // Issuer and self-signed failures count as an untrusted chain, and name and address mismatches
    // as a name mismatch; every other verify code is a refused certificate.
    switch (verify) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return TlsError::Kind::kCertificateNotTrusted;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return TlsError::Kind::kNameMismatch;
        default:
            return TlsError::Kind::kCertificateRefused;
    }
}

// An alert the server sends about the client's certificate (RFC 8446
// section 6.2): only a server that checks one sends these.
bool IsClientCertificateAlert(unsigned long code) {
    // Errors from libraries other than libssl are never treated as alerts, whatever their reason
    // number.
    if (ERR_GET_LIB(code) != ERR_LIB_SSL) return false;
    switch (ERR_GET_REASON(code)) {
        case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
        case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
        case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
        case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
            return true;
        default:
            return false;
    }
}

// The error's text: what the layer was doing, then why; a refused client
// certificate has a sentence of its own, whenever the alert comes.
std::string FailureText(const char* prefix, const std::string& detail, TlsError::Kind kind) {
    // Only a refused client certificate drops the prefix, because Classify has already given that
    // detail a full sentence.
    return kind == TlsError::Kind::kClientCertificateRefused ? detail : prefix + detail;
}

}  // namespace

// Ends TLS with a close_notify when the session is sound, then closes the socket.
TlsTransport::~TlsTransport() { TlsTransport::Close(); }

// Empty while no SSL object exists, as are the other peer accessors below.
std::string TlsTransport::Protocol() const { return ssl_ ? SSL_get_version(ssl_) : ""; }

std::string TlsTransport::Cipher() const {
    const char* name = ssl_ ? SSL_get_cipher_name(ssl_) : nullptr;
    return name ? name : "";
}

std::string TlsTransport::PeerSubject() const {
    const X509* certificate = ssl_ ? SSL_get0_peer_certificate(ssl_) : nullptr;
    return certificate ? NameText(X509_get_subject_name(certificate)) : "";
}

std::string TlsTransport::PeerIssuer() const {
    const X509* certificate = ssl_ ? SSL_get0_peer_certificate(ssl_) : nullptr;
    return certificate ? NameText(X509_get_issuer_name(certificate)) : "";
}

// The same pin text that CheckPins prints for the server's key.
std::string TlsTransport::PeerPublicKeyPin() const {
    const X509* certificate = ssl_ ? SSL_get0_peer_certificate(ssl_) : nullptr;
    return certificate ? PublicKeyPin::Of(certificate).Text() : "";
}

std::string TlsTransport::PeerNotAfter() const {
    const X509* certificate = ssl_ ? SSL_get0_peer_certificate(ssl_) : nullptr;
    const ASN1_TIME* not_after = certificate ? X509_get0_notAfter(certificate) : nullptr;
    std::tm time{};
    // Empty without a certificate or when its notAfter cannot be converted; ASN1_TIME_to_tm gives
    // GMT fields, hence the UTC label.
    if (!not_after || ASN1_TIME_to_tm(not_after, &time) != 1) return "";
    char text[32];
    // With a four-digit year the text is 23 characters, within the 32-byte buffer.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &time);
    return text;
}

void TlsTransport::FreeTls(bool notify_peer) {
    // A session that never took up TLS leaves OpenSSL untouched: its first
    // call sets up the library, about 1.5 MiB a clear-text send does not need.
    if (!ssl_ && !context_) {
        holding_ = false;
        return;
    }
    // notify_peer is false on every failure path and on reconnect; a failed stream or a closed
    // socket gets no close_notify.
    if (ssl_) {
        // One close_notify, without waiting for the server's.
        if (notify_peer && !failed_ && IsOpen()) SSL_shutdown(ssl_);
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (context_) {
        SSL_CTX_free(context_);
        context_ = nullptr;
    }
    // No OpenSSL errors stay queued to be mistaken for a later call's.
    ERR_clear_error();
    // Any outcome that WaitReadable stashed goes away with the session.
    holding_ = false;
}

void TlsTransport::Close() {
    // TLS is freed before the socket closes, so the close_notify can still go out.
    FreeTls(true);
    SocketTransport::Close();
}

void TlsTransport::Connect(const ConnectionOptions& options, const StatusEvent& on_status) {
    // TLS left from an earlier connection is dropped without a close_notify, and the new
    // connection starts with failed_ cleared.
    FreeTls(false);
    failed_ = false;
    host_ = options.host;
    // The read time-out given at connect later bounds the whole handshake.
    handshake_timeout_ = options.read_timeout;
    SocketTransport::Connect(options, on_status);
}

bool TlsTransport::WaitSocket(bool for_write, Timeout timeout) {
    SocketList list{socket()->OsSocket()};
    SocketApi& sockets = stack();
    const int ready =
        sockets.SelectSockets(for_write ? nullptr : &list, for_write ? &list : nullptr, nullptr, timeout);
    // A failed select goes to RaiseSocketFailure; 0 ready sockets means the time ran out.
    if (ready < 0) SocketApi::RaiseSocketFailure(SocketApi::LastSocketError());
    return ready > 0;
}

// Must run straight after the SSL call it judges, with the queue cleared before that call, because
// SSL_get_error and TakeErrorText read the error queue.
TlsTransport::Outcome TlsTransport::Classify(int result) const {
    Outcome o;
    switch (SSL_get_error(ssl_, result)) {
        case SSL_ERROR_WANT_READ:
            o.kind = Outcome::Kind::kWantRead;
            break;
        case SSL_ERROR_WANT_WRITE:
            o.kind = Outcome::Kind::kWantWrite;
            break;
        case SSL_ERROR_ZERO_RETURN:
            o.kind = Outcome::Kind::kClosed;
            break;
        case SSL_ERROR_SYSCALL:
            // The socket failed, or ended without a word from the TLS layer.
            ERR_clear_error();
            // The BIO records real socket errors in Read and Write, so a nonzero one means the
            // socket failed, and none means the peer just ended the stream.
            o.error = tls_socket_bio::LastError(SSL_get_rbio(ssl_));
            o.kind = o.error != SocketErrorCode::kNone ? Outcome::Kind::kSocketError : Outcome::Kind::kClosed;
            break;
        default: {
            unsigned long code = 0;
            o.kind = Outcome::Kind::kTlsError;
            o.detail = TakeErrorText(code);
            const long verify = SSL_get_verify_result(ssl_);
            if (IsClientCertificateAlert(code)) {
                o.failure = TlsError::Kind::kClientCertificateRefused;
                // The wording depends on whether a certificate was offered: one was sent and
                // refused, or none was sent and the server wants one.
                o.detail = (client_certificate_ ? kClientCertificateRefused : kClientCertificateRequired) +
                           o.detail + ").";
            } else if (ERR_GET_REASON(code) == SSL_R_CERTIFICATE_VERIFY_FAILED && verify != X509_V_OK) {
                // This applies only when the reason is a failed verify and the chain result
                // agrees. For example, X509_V_ERR_HOSTNAME_MISMATCH gives kNameMismatch and a
                // detail ending in the name that was checked.
                o.failure = CertificateFailure(verify);
                o.detail += std::string(" (") + X509_verify_cert_error_string(verify);
                if (o.failure == TlsError::Kind::kNameMismatch)
                    o.detail += std::string(": ") + kNotValidFor + checked_name_;
                o.detail += ")";
            }
            break;
        }
    }
    return o;
}

// Turns an outcome into what a receive or send returns: a byte count, 0 at the end, or -1 with the
// socket error set. Socket failures stay in failed_ and failed_socket_error_, so later calls
// return -1 too.
int TlsTransport::Deliver(const Outcome& outcome, const char* prefix) {
    switch (outcome.kind) {
        case Outcome::Kind::kData:
            return outcome.value;
        case Outcome::Kind::kClosed:
            return 0;
        case Outcome::Kind::kSocketError:
            failed_ = true;
            failed_socket_error_ = outcome.error;
            // Callers of ReceiveRaw and SendRaw read the error as they would after a plain socket
            // call.
            SocketApi::SetLastSocketError(outcome.error);
            return -1;
        default:
            // A broken TLS stream cannot be trusted with another byte.
            failed_ = true;
            Close();
            throw TlsError(FailureText(prefix, outcome.detail, outcome.failure), outcome.failure);
    }
}

// Tears down TLS and the socket before reporting. A socket error goes to RaiseSocketFailure ahead
// of the TlsError.
void TlsTransport::Abandon(const std::string& message, SocketErrorCode socket_error, TlsError::Kind kind) {
    failed_ = true;
    FreeTls(false);
    SocketTransport::Close();
    if (socket_error != SocketErrorCode::kNone) SocketApi::RaiseSocketFailure(socket_error);
    throw TlsError(message, kind);
}

void TlsTransport::StartTls(const TlsOptions& options) {
    // Needs an open socket and no active TLS; a second StartTls is refused.
    if (!IsOpen()) throw ClosedSocketError();
    if (ssl_) throw TlsError(std::string(kSetupFailed) + kAlreadyActive);
    failed_ = false;
    holding_ = false;
    ERR_clear_error();

    context_ = SSL_CTX_new(TLS_client_method());
    unsigned long code = 0;
    if (!context_) Abandon(kSetupFailed + TakeErrorText(code));
    // TLS 1.2 is the lowest version offered.
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    // A server that closes without close_notify has still closed: SMTP
    // replies carry their own ends.
    SSL_CTX_set_options(context_, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_default_verify_paths(context_);
    // Errors from loading the system's default CA paths are not fatal and are cleared here; a
    // ca_file adds to those paths.
    ERR_clear_error();
    if (!options.ca_file.empty() &&
        SSL_CTX_load_verify_locations(context_, options.ca_file.c_str(), nullptr) != 1) {
        const std::string reason = TakeErrorText(code);
        Abandon(std::string(kSetupFailed) + kCAFileUnreadable + "\"" + options.ca_file + "\" (" + reason +
                ")");
    }
    // With verify_peer off, any server certificate passes the handshake; pins, if given, are still
    // checked after it.
    SSL_CTX_set_verify(context_, options.verify_peer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    UseClientCertificate(options);

    ssl_ = SSL_new(context_);
    if (!ssl_) Abandon(kSetupFailed + TakeErrorText(code));
    // An IPv6 literal is checked without its brackets.
    checked_name_ = Resolver::BareHost(options.host_name.empty() ? host_ : options.host_name);
    // checked_name_ is host_name when one is given, else the connected host. A literal address is
    // matched against the certificate's IP entries, and a name against its DNS names.
    const bool literal = Resolver::IsAddressLiteral(checked_name_);
    if (options.verify_peer) {
        if (checked_name_.empty()) Abandon(std::string(kHandshakeFailed) + kNoHostName);
        const bool set = literal
                             ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), checked_name_.c_str()) == 1
                             : SSL_set1_host(ssl_, checked_name_.c_str()) == 1;
        if (!set) Abandon(kSetupFailed + TakeErrorText(code));
        // A wildcard must cover a whole label, so a pattern such as mail*.example.org does not
        // match.
        SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    }
    // SNI carries names only, never addresses.
    if (!literal && !checked_name_.empty()) SSL_set_tlsext_host_name(ssl_, checked_name_.c_str());
    // The BIO never blocks, so each wait in the loop below goes through WaitSocket.
    BIO* bio = tls_socket_bio::New(stack(), socket()->OsSocket());
    if (!bio) Abandon(kSetupFailed + TakeErrorText(code));
    // One BIO serves both directions, and the SSL object owns it from here on.
    SSL_set_bio(ssl_, bio, bio);
    SSL_set_connect_state(ssl_);

    // One start time covers the whole handshake: each wait gets only what is left of
    // handshake_timeout_, however many round trips it takes.
    const Clock::time_point start = Clock::now();
    for (;;) {
        ERR_clear_error();
        const int result = SSL_do_handshake(ssl_);
        if (result == 1) {
            // Pins are checked only after a completed handshake, whether or not the chain was
            // verified.
            CheckPins(options);
            return;
        }
        const Outcome o = Classify(result);
        if (o.kind == Outcome::Kind::kWantRead || o.kind == Outcome::Kind::kWantWrite) {
            bool ready;
            try {
                ready = WaitSocket(o.kind == Outcome::Kind::kWantWrite, Remaining(start, handshake_timeout_));
            } catch (...) {
                // A failed or ended wait leaves no half-made TLS behind.
                failed_ = true;
                FreeTls(false);
                SocketTransport::Close();
                throw;
            }
            // No readiness within the time left is a time-out.
            if (!ready) Abandon(kHandshakeTimedOut, SocketErrorCode::kNone, TlsError::Kind::kTimedOut);
            continue;
        }
        // A socket failure goes through Abandon with its error, so RaiseSocketFailure gets it
        // before any TlsError.
        if (o.kind == Outcome::Kind::kSocketError) Abandon("", o.error);
        Abandon(o.kind == Outcome::Kind::kClosed ? kHandshakeFailed + std::string(kPeerClosed)
                                                 : FailureText(kHandshakeFailed, o.detail, o.failure),
                SocketErrorCode::kNone, o.failure);
    }
}

// An empty cert_file sends no certificate; client_certificate_ is kept for the wording in
// Classify.
void TlsTransport::UseClientCertificate(const TlsOptions& options) {
    client_certificate_ = !options.cert_file.empty();
    if (!client_certificate_) return;
    try {
        // The passphrase callback returns key_passphrase, whatever prompt it is given.
        ClientCertificate::Load(options.cert_file, options.key_file, [&options](const std::string&) {
            return options.key_passphrase;
        }).Use(context_);
    } catch (...) {
        // Nothing more goes out on a connection set up for TLS.
        failed_ = true;
        FreeTls(false);
        SocketTransport::Close();
        throw;
    }
}

// Passes when any pin equals the pin of the peer's key. Otherwise the message lists the server's
// pin and then every configured pin: two pins A and B end it with "matches none of the pins A, B".
void TlsTransport::CheckPins(const TlsOptions& options) {
    if (options.pins.empty()) return;
    const X509* certificate = SSL_get0_peer_certificate(ssl_);
    // Without a peer certificate no pin can match, and the message shows (none).
    const std::string server = certificate ? PublicKeyPin::Of(certificate).Text() : "(none)";
    std::string pinned;
    for (const PublicKeyPin& pin : options.pins) {
        if (certificate && pin == PublicKeyPin::Of(certificate)) return;
        pinned += (pinned.empty() ? "" : ", ") + pin.Text();
    }
    Abandon(kHandshakeFailed + std::string(kPinMismatch) + server + kMatchesNoPin + pinned,
            SocketErrorCode::kNone, TlsError::Kind::kPinMismatch);
}

bool TlsTransport::WaitReadable(Timeout timeout) {
    // Before StartTls, readiness is the socket's own. Once TLS is up, a stashed outcome or a
    // failed stream also counts as readable, so the next receive returns at once.
    if (!ssl_) return SocketTransport::WaitReadable(timeout);
    if (!IsOpen()) throw ConnectionClosedError();
    // Bytes OpenSSL has already decrypted wait in its buffer, not in the socket.
    if (holding_ || failed_ || SSL_pending(ssl_) > 0) return true;
    const Clock::time_point start = Clock::now();
    for (;;) {
        // A peek decrypts what has arrived without taking it; records without
        // data (session tickets) leave it wanting more.
        ERR_clear_error();
        char probe;
        const int result = SSL_peek(ssl_, &probe, 1);
        if (result > 0) return true;
        const Outcome o = Classify(result);
        if (o.kind == Outcome::Kind::kWantRead || o.kind == Outcome::Kind::kWantWrite) {
            // Each wait gets what is left of timeout since the first peek, so several data-less
            // records cannot stretch it.
            if (!WaitSocket(o.kind == Outcome::Kind::kWantWrite, Remaining(start, timeout))) return false;
            continue;
        }
        // The end or a failure: the next receive reports it.
        held_ = o;
        holding_ = true;
        return true;
    }
}

int TlsTransport::ReceiveRaw(void* buffer, int length) {
    if (!ssl_) return SocketTransport::ReceiveRaw(buffer, length);
    if (!IsOpen()) throw ClosedSocketError();
    // A stashed outcome is delivered once, before any new read.
    if (holding_) {
        holding_ = false;
        return Deliver(held_, kReadFailed);
    }
    // After a socket failure the stream stays dead, and each receive repeats the stored error.
    if (failed_) {
        SocketApi::SetLastSocketError(failed_socket_error_);
        return -1;
    }
    for (;;) {
        ERR_clear_error();
        const int result = SSL_read(ssl_, buffer, length);
        if (result > 0) return result;
        const Outcome o = Classify(result);
        if (o.kind == Outcome::Kind::kWantRead || o.kind == Outcome::Kind::kWantWrite) {
            // This wait has no limit of its own.
            WaitSocket(o.kind == Outcome::Kind::kWantWrite, std::nullopt);
            continue;
        }
        return Deliver(o, kReadFailed);
    }
}

int TlsTransport::SendRaw(const void* buffer, int length) {
    if (!ssl_) return SocketTransport::SendRaw(buffer, length);
    if (!IsOpen()) throw ClosedSocketError();
    if (failed_) {
        SocketApi::SetLastSocketError(failed_socket_error_);
        return -1;
    }
    if (length <= 0) return 0;
    // OpenSSL writes each record (16 KiB at most) to the BIO on its own; held
    // there, the records of the whole piece go to the socket in one send.
    BIO* bio = SSL_get_wbio(ssl_);
    // A zero or negative length has already returned 0 without touching OpenSSL.
    for (;;) {
        ERR_clear_error();
        tls_socket_bio::Hold(bio, true);
        // Retried with the same arguments until the whole piece is out.
        const int result = SSL_write(ssl_, buffer, length);
        // Holding is switched off at once, so any writes OpenSSL makes during later reads go
        // straight to the socket.
        tls_socket_bio::Hold(bio, false);
        // The records go out before any wait for the peer, which may be
        // waiting for them.
        const int sent = SendHeld();
        // A failed flush wins over SSL_write's result, because records OpenSSL counted as written
        // have not reached the socket.
        if (sent < 0) return sent;
        if (result > 0) return result;
        const Outcome o = Classify(result);
        if (o.kind == Outcome::Kind::kWantRead || o.kind == Outcome::Kind::kWantWrite) {
            // Running out of time here ends the stream through WriteTimedOut.
            if (!WaitSocket(o.kind == Outcome::Kind::kWantWrite, write_timeout())) return WriteTimedOut();
            continue;
        }
        return Deliver(o, kWriteFailed);
    }
}

int TlsTransport::WriteTimedOut() {
    // Part of a record may have gone: the stream cannot go on.
    Outcome o;
    // Reported as a would-block socket error: this send returns -1 with kWouldBlock set, and every
    // later send or receive fails as well.
    o.kind = Outcome::Kind::kSocketError;
    o.error = SocketErrorCode::kWouldBlock;
    return Deliver(o, kWriteFailed);
}

int TlsTransport::SendHeld() {
    BIO* bio = SSL_get_wbio(ssl_);
    for (;;) {
        // Loops until the BIO's buffer is empty. Each would-block waits for room within
        // write_timeout() and resumes from the unsent tail; any other error fails the stream.
        const SocketErrorCode error = tls_socket_bio::SendHeld(bio);
        if (error == SocketErrorCode::kNone) return 0;
        if (error == SocketErrorCode::kWouldBlock) {
            // Waits for room as a write through the BIO does.
            if (!WaitSocket(true, write_timeout())) return WriteTimedOut();
            continue;
        }
        Outcome o;
        o.kind = Outcome::Kind::kSocketError;
        o.error = error;
        return Deliver(o, kWriteFailed);
    }
}

}  // namespace smtpclt::net
