#pragma once
#include <map>
#include <string>
#include <vector>

#include "net/Resolver.h"
#include "net/SocketErrors.h"

namespace smtpclt::net {

// A resolver with a fixed table that records every name it is asked for;
// given to the connection, so tests never make a real lookup.
class FakeResolver : public Resolver {
public:
    // Each name's addresses in the order to try them ("::1", "127.0.0.1").
    std::map<std::string, std::vector<std::string>> hosts;
    std::vector<std::string> asked;
    SocketErrorCode failure_for = SocketErrorCode::kHostNotFound;  // for unknown names

protected:
    std::vector<SocketAddress> LookUp(const std::string& host_name) override {
        asked.push_back(host_name);
        auto it = hosts.find(host_name);
        if (it == hosts.end()) SocketApi::RaiseSocketFailure(failure_for);
        std::vector<SocketAddress> addresses;
        for (const std::string& ip : it->second)
            addresses.push_back({ip.find(':') != std::string::npos ? kPfInet6 : kPfInet, ip, 0});
        return addresses;
    }
};

}  // namespace smtpclt::net
