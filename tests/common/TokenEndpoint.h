#pragma once
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "common/PythonServer.h"

namespace smtpclt::test {

// An OAuth 2.0 token endpoint for tests: tests/servers/token_endpoint.py as a
// child process on a free loopback port, speaking HTTPS with the given
// certificate. It answers the POSTs with replies in order (then 500).
//
//   TokenEndpoint endpoint(certs.Localhost(), {{200, R"({"access_token":"t","expires_in":3600})"}});
//   ... POST to endpoint.Url() ...
//   EXPECT_EQ(endpoint.Requests().at(0).at("grant_type"), "refresh_token");
//
// The destructor stops it and removes its folder.
class TokenEndpoint {
public:
    struct Reply {
        int status;
        std::string json_body;  // a JSON object
    };
    // One request as received: its form fields decoded, and "Content-Type".
    using Request = std::map<std::string, std::string>;

    TokenEndpoint(const std::string& cert_file, const std::string& key_file,
                  const std::vector<Reply>& replies);
    ~TokenEndpoint();
    TokenEndpoint(const TokenEndpoint&) = delete;
    TokenEndpoint& operator=(const TokenEndpoint&) = delete;

    int Port() const { return process_.port(); }
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(Port()) + "/token"; }
    std::vector<Request> Requests() const;

private:
    void Stop();
    std::string folder_;
    PythonServer process_;
};

}  // namespace smtpclt::test
