#pragma once
#include <array>
#include <string>
#include <vector>

#include "platform/Error.h"

struct x509_st;

namespace smtpclt::net {

// A pin that is not "sha256//" and the base64 of 32 bytes.
class PinFormatError : public Error {
public:
    using Error::Error;
};

// The SHA-256 of a certificate's SubjectPublicKeyInfo (DER), the fingerprint
// of RFC 7469 section 2.4: it stays when a certificate is renewed with the
// same key. Written as curl's --pinnedpubkey writes it: "sha256//" and the
// digest in base64.
class PublicKeyPin {
public:
    static constexpr std::size_t kDigestSize = 32;
    using Digest = std::array<unsigned char, kDigestSize>;

    explicit PublicKeyPin(const Digest& digest) : digest_(digest) {}

    // One pin as written; PinFormatError for anything else.
    static PublicKeyPin Parse(const std::string& text);
    // Pins separated by ";" (curl's form; blanks around each are dropped).
    static std::vector<PublicKeyPin> ParseList(const std::string& text);
    // The pin of a certificate's public key.
    static PublicKeyPin Of(const x509_st* certificate);

    std::string Text() const;
    const Digest& digest() const { return digest_; }
    bool operator==(const PublicKeyPin& other) const { return digest_ == other.digest_; }

private:
    Digest digest_;
};

}  // namespace smtpclt::net
