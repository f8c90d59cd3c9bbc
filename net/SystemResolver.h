#pragma once
#include "net/Resolver.h"

// Name lookup through getaddrinfo, IPv4 only.
class TIdSystemResolver : public TIdResolver {
public:
    int Resolve(const std::string& host_name, std::string& address) override;
};
