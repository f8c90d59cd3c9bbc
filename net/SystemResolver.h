#pragma once
#include "net/Resolver.h"

namespace smtpclt::net {

// Name lookup through getaddrinfo: both families, in the system's order
// (RFC 6724 section 6, with /etc/gai.conf).
class SystemResolver : public Resolver {
protected:
    std::vector<SocketAddress> LookUp(const std::string& host_name) override;
};

}  // namespace smtpclt::net
