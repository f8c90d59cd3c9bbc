#pragma once
#include <string>
#include <vector>

#include "net/SocketApi.h"

namespace smtpclt::net {

// Turns a host into the addresses to connect to, of both families. Each
// connection is given its own (ConnectionOptions::resolver), so tests replace it and
// never make a real name lookup.
class Resolver {
public:
    Resolver() = default;
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;
    virtual ~Resolver() = default;

    // The addresses of host in the order to try them (port 0). Address
    // literals ("127.0.0.1", "::1", "[::1]") are used as they are and
    // "localhost" is 127.0.0.1, without a lookup; any other name goes to
    // LookUp. Raises SocketError: 11001 host not found, 11002 try again,
    // 11003 no recovery, 11004 no address.
    std::vector<SocketAddress> Resolve(const std::string& host);

    // The host without the brackets of an IPv6 literal ("[::1]" gives "::1").
    static std::string BareHost(const std::string& host);
    // A dotted IPv4 address or IPv6 text (brackets allowed): nothing to look up.
    static bool IsAddressLiteral(const std::string& host);

protected:
    // The name lookup: the addresses in the order to try them, never none;
    // raises SocketError as Resolve.
    virtual std::vector<SocketAddress> LookUp(const std::string& host_name) = 0;
};

}  // namespace smtpclt::net
