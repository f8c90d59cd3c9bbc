#pragma once
#include <memory>
#include <string>

#include "net/SocketErrors.h"

namespace smtpclt::net {

// Turns a host name into IPv4 text. The stack asks the process-wide resolver,
// which tests replace so that no real name lookup is ever made.
class Resolver {
public:
    virtual ~Resolver() = default;

    // Gives 0 and the first IPv4 address as dotted text, or a socket error
    // number (11001 host not found, 11002 try again, 11003 no recovery, 11004 no data).
    virtual SocketErrorCode Resolve(const std::string& host_name, std::string& address) = 0;

    // The resolver in use: the system's unless one was set.
    static std::shared_ptr<Resolver> Current();
    // Sets the resolver (none restores the system's) and gives the previous one.
    static std::shared_ptr<Resolver> SetCurrent(std::shared_ptr<Resolver> resolver);
};

}  // namespace smtpclt::net
