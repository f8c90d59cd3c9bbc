#pragma once
#include <string>

namespace smtpclt::test {

// Certificates for TLS tests, made with the openssl command in a temporary
// folder that the destructor removes: a test authority, and server
// certificates with their keys (PEM files).
//
//   TestCertificates certs;               // throws std::runtime_error if openssl fails
//   server options: certs.Localhost().cert, certs.Localhost().key
//   client: trust certs.AuthorityFile()
class TestCertificates {
public:
    struct Pair {
        std::string cert;
        std::string key;
    };

    TestCertificates();
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    // One set per test program: making certificates runs the openssl command.
    static const TestCertificates& Shared() {
        static TestCertificates certs;
        return certs;
    }

    // The test authority's certificate: what a client must be told to trust.
    std::string AuthorityFile() const { return folder_ + "/ca.pem"; }
    // For "localhost" and 127.0.0.1, signed by the test authority.
    Pair Localhost() const { return PairOf("localhost"); }
    // For "mail.example.test" only, signed by the test authority.
    Pair OtherHost() const { return PairOf("other"); }
    // For "localhost" and 127.0.0.1, signed by the test authority, expired since yesterday.
    Pair Expired() const { return PairOf("expired"); }
    // For "localhost" and 127.0.0.1, signed by itself: no authority vouches for it.
    Pair SelfSigned() const { return PairOf("self"); }
    // Localhost() renewed: another certificate (dates, serial) for the same key.
    Pair Renewed() const { return PairOf("renewed"); }

    // Client certificates (CN "client", ...), signed by the test authority,
    // by another authority, and expired since yesterday.
    Pair Client() const { return PairOf("client"); }
    Pair ClientOfOtherAuthority() const { return PairOf("client-other-ca"); }
    Pair ClientExpired() const { return PairOf("client-expired"); }
    // Client() with its key after the certificate in one file.
    std::string ClientCombined() const { return folder_ + "/client-combined.pem"; }
    // Client()'s key encrypted (AES-256) with ClientKeyPassphrase().
    std::string ClientEncryptedKey() const { return folder_ + "/client-encrypted.key"; }
    static const char* ClientKeyPassphrase() { return "open-sesame"; }

    // The pin of a certificate's public key as the openssl command makes it
    // (x509 -pubkey | pkey -pubin -outform der | dgst -sha256 -binary |
    // base64), with "sha256//" before it; throws std::runtime_error.
    static std::string PinOf(const std::string& cert_file);
    const std::string& Folder() const { return folder_; }

private:
    Pair PairOf(const std::string& name) const {
        return {folder_ + "/" + name + ".pem", folder_ + "/" + name + ".key"};
    }
    std::string folder_;
};

}  // namespace smtpclt::test
