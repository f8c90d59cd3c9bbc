#pragma once
#include "net/Resolver.h"

// Name lookup through getaddrinfo, IPv4 only.
class TIdSystemResolver : public TIdResolver {
public:
    int Resolve(const std::string& hostName, std::string& address) override;
};
