#pragma once
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Error.h"

struct ssl_ctx_st;

namespace smtpclt::net {

// A client certificate or key that cannot be used: the user's to mend, and
// found before any connection is made. Names the file, never the passphrase.
class ClientCertificateError : public Error {
public:
    enum class Kind {
        kUnreadable,       // no file, no PEM certificate or key in it
        kNeedsPassphrase,  // an encrypted key and no passphrase
        kWrongPassphrase,
        kKeyMismatch,  // the key is not the certificate's
    };
    ClientCertificateError(const std::string& message, Kind kind, std::string file)
        : Error(message), kind_(kind), file_(std::move(file)) {}
    Kind kind() const { return kind_; }
    const std::string& file() const { return file_; }

private:
    Kind kind_;
    std::string file_;
};

// The passphrase of an encrypted key, asked only when the key is encrypted;
// none: there is none to give. What it raises, Load raises.
using PassphraseSource = std::function<std::optional<std::string>(const std::string& key_file)>;

// A certificate chain (the client's first) and its private key, read from
// PEM files and checked against each other, ready to be shown to a server
// that asks for one (RFC 8446 section 4.4.2).
class ClientCertificate {
public:
    // key_file empty: the key is in cert_file too. Raises ClientCertificateError.
    static ClientCertificate Load(const std::string& cert_file, const std::string& key_file,
                                  const PassphraseSource& passphrase);
    ~ClientCertificate();
    ClientCertificate(ClientCertificate&&) noexcept;
    ClientCertificate& operator=(ClientCertificate&&) noexcept;

    // Makes the context present them.
    void Use(ssl_ctx_st* context) const;

private:
    struct Parts;
    explicit ClientCertificate(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

}  // namespace smtpclt::net
