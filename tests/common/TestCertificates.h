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
    const std::string& Folder() const { return folder_; }

private:
    Pair PairOf(const std::string& name) const {
        return {folder_ + "/" + name + ".pem", folder_ + "/" + name + ".key"};
    }
    std::string folder_;
};

}  // namespace smtpclt::test
