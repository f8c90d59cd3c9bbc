/*
 * Parses and prints public-key pins in curl's "sha256//" plus base64 form, and computes the pin of
 * a certificate's key with OpenSSL. Parse accepts only the one canonical spelling of a 32-byte
 * digest, and ParseList applies it to each ';'-separated piece. Of hashes the DER
 * SubjectPublicKeyInfo, and Text writes a digest back in the form Parse accepts, so pins compare
 * by digest alone.
 */
#include "net/PublicKeyPin.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>

#include "platform/TextUtils.h"

namespace smtpclt::net {

namespace {

const char kPrefix[] = "sha256//";
constexpr std::size_t kPrefixSize = sizeof kPrefix - 1;
// 32 bytes in base64: 43 characters and one "=".
constexpr std::size_t kBase64Size = 44;

std::string Base64(const unsigned char* data, std::size_t size) {
    // Four characters for every three bytes, rounded up: 32 bytes give 4 * 11 = 44.
    std::string text(4 * ((size + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data, static_cast<int>(size));
    return text;
}

}  // namespace

PublicKeyPin PublicKeyPin::Parse(const std::string& text) {
    const auto refuse = [&text](const char* why) -> PublicKeyPin {
        throw PinFormatError("'" + platform::PrintableText(text) + "' is not a pin: " + why);
    };
    // compare stops at the end of the text, so a text shorter than the prefix is refused too.
    if (text.compare(0, kPrefixSize, kPrefix) != 0) return refuse("it must start with sha256//");
    const std::string encoded = text.substr(kPrefixSize);
    if (encoded.size() != kBase64Size || encoded.back() != '=' ||
        !std::all_of(encoded.begin(), encoded.end() - 1, [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                   c == '/';
        }))
        return refuse("the base64 of a SHA-256 digest has 43 characters and '='");
    // EVP_DecodeBlock counts the padding as a zero byte.
    unsigned char decoded[kBase64Size];
    if (EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(encoded.data()),
                        static_cast<int>(encoded.size())) != kDigestSize + 1)
        return refuse("the base64 of a SHA-256 digest has 43 characters and '='");
    Digest digest;
    std::copy(decoded, decoded + kDigestSize, digest.begin());
    // Only the one spelling of each digest, so the pin written is the pin compared.
    if (Base64(digest.data(), digest.size()) != encoded) return refuse("its last character is not canonical");
    return PublicKeyPin(digest);
}

std::vector<PublicKeyPin> PublicKeyPin::ParseList(const std::string& text) {
    std::vector<PublicKeyPin> pins;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(';', start);
        // An empty piece, as after a trailing ';' or in an empty text, lacks the prefix, so Parse
        // throws; when end is npos, substr takes the rest of the text.
        pins.push_back(Parse(platform::Trim(text.substr(start, end - start))));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return pins;
}

PublicKeyPin PublicKeyPin::Of(const x509_st* certificate) {
    unsigned char* der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
    Digest digest{};
    // The digest starts zeroed and is hashed only when the DER length is positive; OPENSSL_free
    // releases the buffer i2d allocated and does nothing while der is still null.
    if (length > 0) SHA256(der, static_cast<std::size_t>(length), digest.data());
    OPENSSL_free(der);
    return PublicKeyPin(digest);
}

std::string PublicKeyPin::Text() const { return kPrefix + Base64(digest_.data(), digest_.size()); }

}  // namespace smtpclt::net
