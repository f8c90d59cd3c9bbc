#pragma once
#include "net/Resolver.h"

namespace smtpclt::net {

// Name lookup through getaddrinfo, IPv4 only.
class SystemResolver : public Resolver {
public:
    SocketErrorCode Resolve(const std::string& host_name, std::string& address) override;
};

}  // namespace smtpclt::net
