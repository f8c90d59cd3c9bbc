#pragma once
#include "common/FakeServer.h"
#include "common/TestCertificates.h"

// A scripted server that can take up TLS with the given certificate.
struct TLSServer : FakeServer {
    explicit TLSServer(const TestCertificates::Pair& pair, Options options = {}) : FakeServer(options) {
        Certificate(pair.cert, pair.key);
    }
};
