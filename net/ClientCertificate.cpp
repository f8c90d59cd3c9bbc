/*
 * Loads a client certificate, any further certificates of its chain, and its private key from PEM
 * files, then installs them into an OpenSSL context. The key may be encrypted: OpenSSL's callback
 * asks a passphrase source at most once, and the answer is wiped after use. Failures are reported
 * as ClientCertificateError with a kind that tells an unreadable file, a missing or wrong
 * passphrase and a key that does not fit the certificate apart.
 */
#include "net/ClientCertificate.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace smtpclt::net {

namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// What the password callback of PEM_read_bio_PrivateKey sees.
struct PassphraseAsk {
    const PassphraseSource* source = nullptr;
    const std::string* key_file = nullptr;
    // This is set on the first callback whether or not an answer comes back; Load uses it to tell
    // a missing or wrong passphrase from a key that needed none.
    bool asked = false;
    // The first answer: OpenSSL may ask again as it tries its decoders,
    // and a person at a prompt answers once.
    std::optional<std::string> answer;
    std::exception_ptr failure;  // of the source: nothing may be thrown through OpenSSL
};

// OpenSSL calls this with C linkage and may call it more than once. The source is asked only the
// first time, and the same answer, cut to the buffer's size, is handed back each time. Returning
// -1 when there is no answer, from an empty or a throwing source, makes the key read fail.
extern "C" int GivePassphrase(char* buffer, int size, int /*rwflag*/, void* user) {
    auto* ask = static_cast<PassphraseAsk*>(user);
    if (!ask->asked) {
        ask->asked = true;
        try {
            if (*ask->source) ask->answer = (*ask->source)(*ask->key_file);
        } catch (...) {
            ask->failure = std::current_exception();
        }
    }
    if (!ask->answer) return -1;
    const std::string& passphrase = *ask->answer;
    const int length = static_cast<int>(std::min(passphrase.size(), static_cast<std::size_t>(size)));
    std::memcpy(buffer, passphrase.data(), static_cast<std::size_t>(length));
    return length;
}

BioPtr Open(const std::string& file, const char* what) {
    // errno is cleared so that a nonzero value afterwards comes from this open. OpenSSL's error
    // queue is then cleared too, since the message uses only errno.
    errno = 0;
    BioPtr bio(BIO_new_file(file.c_str(), "r"));
    if (!bio) {
        const int error = errno;
        ERR_clear_error();
        throw ClientCertificateError(std::string("cannot read the ") + what + " \"" + file + "\" (" +
                                         (error ? std::strerror(error) : "cannot open it") + ")",
                                     ClientCertificateError::Kind::kUnreadable, file);
    }
    return bio;
}

}  // namespace

struct ClientCertificate::Parts {
    X509* certificate = nullptr;
    STACK_OF(X509) * chain = nullptr;
    EVP_PKEY* key = nullptr;
    // Freeing in the destructor means an exception anywhere in Load releases whatever has been
    // read so far.
    ~Parts() {
        X509_free(certificate);
        sk_X509_pop_free(chain, X509_free);
        EVP_PKEY_free(key);
    }
};

ClientCertificate::ClientCertificate(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
// These are defaulted here, where Parts is a complete type, as the unique_ptr's deleter requires.
ClientCertificate::~ClientCertificate() = default;
ClientCertificate::ClientCertificate(ClientCertificate&&) noexcept = default;
ClientCertificate& ClientCertificate::operator=(ClientCertificate&&) noexcept = default;

ClientCertificate ClientCertificate::Load(const std::string& cert_file, const std::string& key_file,
                                          const PassphraseSource& passphrase) {
    using Kind = ClientCertificateError::Kind;
    auto parts = std::make_unique<Parts>();
    ERR_clear_error();
    {
        BioPtr bio = Open(cert_file, "client certificate");
        parts->certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
        if (!parts->certificate) {
            ERR_clear_error();
            throw ClientCertificateError("no PEM certificate in the client certificate \"" + cert_file + "\"",
                                         Kind::kUnreadable, cert_file);
        }
        // The authorities between it and the server's trusted one follow it.
        parts->chain = sk_X509_new_null();
        // Reading stops at the first failure, which at the end of the file leaves an entry on
        // OpenSSL's error queue; the next line discards it.
        while (X509* more = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
            sk_X509_push(parts->chain, more);
        ERR_clear_error();
    }
    // An empty key_file means the key is read from the certificate file itself.
    const std::string& key_path = key_file.empty() ? cert_file : key_file;
    BioPtr bio = Open(key_path, "client key");
    PassphraseAsk ask;
    ask.source = &passphrase;
    ask.key_file = &key_path;
    parts->key = PEM_read_bio_PrivateKey(bio.get(), nullptr, GivePassphrase, &ask);
    ERR_clear_error();
    // The passphrase is wiped from memory before any error below can be thrown.
    if (ask.answer) OPENSSL_cleanse(ask.answer->data(), ask.answer->size());
    // An exception from the passphrase source is rethrown as it was, ahead of the errors below.
    if (ask.failure) std::rethrow_exception(ask.failure);
    if (!parts->key) {
        // Asked but unanswered means an encrypted key with no passphrase. Asked and answered means
        // the answer failed to decrypt it. Never asked means no PEM key was found.
        if (ask.asked && !ask.answer)
            throw ClientCertificateError(
                "the client key \"" + key_path + "\" is encrypted and no passphrase was given",
                Kind::kNeedsPassphrase, key_path);
        if (ask.asked)
            throw ClientCertificateError("wrong passphrase for the client key \"" + key_path + "\"",
                                         Kind::kWrongPassphrase, key_path);
        throw ClientCertificateError("no PEM private key in \"" + key_path + "\"", Kind::kUnreadable,
                                     key_path);
    }
    // The key must match the public key in the certificate.
    if (X509_check_private_key(parts->certificate, parts->key) != 1) {
        ERR_clear_error();
        throw ClientCertificateError(
            "the client key \"" + key_path + "\" does not belong to the certificate \"" + cert_file + "\"",
            Kind::kKeyMismatch, key_path);
    }
    return ClientCertificate(std::move(parts));
}

// Installs the certificate, the key and, when the file held more certificates, the chain into the
// context.
void ClientCertificate::Use(ssl_ctx_st* context) const {
    SSL_CTX_use_certificate(context, parts_->certificate);
    SSL_CTX_use_PrivateKey(context, parts_->key);
    if (sk_X509_num(parts_->chain) > 0) SSL_CTX_set1_chain(context, parts_->chain);
}

}  // namespace smtpclt::net
