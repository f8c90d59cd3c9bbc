#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/Resolver.h"
#include "net/SocketErrors.h"

namespace smtpclt::net {

// A resolver with a fixed table that records every name it is asked for;
// installed for the life of the object, so tests never make a real lookup.
class FakeResolver : public Resolver {
public:
    std::map<std::string, std::string> hosts;
    std::vector<std::string> asked;
    SocketErrorCode failure_for = SocketErrorCode::kHostNotFound;  // for unknown names

    SocketErrorCode Resolve(const std::string& host_name, std::string& address) override {
        asked.push_back(host_name);
        auto it = hosts.find(host_name);
        if (it == hosts.end()) return failure_for;
        address = it->second;
        return SocketErrorCode::kNone;
    }
};

class FakeResolverScope {
public:
    FakeResolverScope() : resolver(std::make_shared<FakeResolver>()) {
        previous_ = Resolver::SetCurrent(resolver);
    }
    ~FakeResolverScope() { Resolver::SetCurrent(previous_); }
    std::shared_ptr<FakeResolver> resolver;

private:
    std::shared_ptr<Resolver> previous_;
};

}  // namespace smtpclt::net
