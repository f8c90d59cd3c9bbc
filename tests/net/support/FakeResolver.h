#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/Resolver.h"
#include "net/SocketErrors.h"

// A resolver with a fixed table that records every name it is asked for;
// installed for the life of the object, so tests never make a real lookup.
class TFakeResolver : public TIdResolver {
public:
    std::map<std::string, std::string> hosts;
    std::vector<std::string> asked;
    int failure_for = IdSocketErrors::Id_WSAHOST_NOT_FOUND;  // for unknown names

    int Resolve(const std::string& host_name, std::string& address) override {
        asked.push_back(host_name);
        auto it = hosts.find(host_name);
        if (it == hosts.end()) return failure_for;
        address = it->second;
        return 0;
    }
};

class TFakeResolverScope {
public:
    TFakeResolverScope() : resolver(std::make_shared<TFakeResolver>()) {
        previous_ = TIdResolver::SetCurrent(resolver);
    }
    ~TFakeResolverScope() { TIdResolver::SetCurrent(previous_); }
    std::shared_ptr<TFakeResolver> resolver;

private:
    std::shared_ptr<TIdResolver> previous_;
};
