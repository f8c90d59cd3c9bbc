#pragma once
#include "common/FakeServer.h"
#include "common/TestCertificates.h"

namespace smtpclt::test {

// A scripted server that can take up TLS with the given certificate.
struct TlsServer : FakeServer {
    explicit TlsServer(const TestCertificates::Pair& pair, Options options = {}) : FakeServer(options) {
        Certificate(pair.cert, pair.key);
    }
};

}  // namespace smtpclt::test
