/*
 * Resolve checks the host in a fixed order: brackets are stripped, then "localhost", a dotted IPv4
 * address and IPv6 text are answered at once with port 0. Only a name that is none of these
 * reaches the virtual LookUp.
 */
#include "net/Resolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "platform/TextUtils.h"

namespace smtpclt::net {

namespace {

// inet_pton gives 1 only for valid IPv6 text; the parsed bytes are thrown away, since only the
// verdict is needed.
bool IsIpv6Text(const std::string& text) {
    in6_addr bytes{};
    return ::inet_pton(AF_INET6, text.c_str(), &bytes) == 1;
}

}  // namespace

std::string Resolver::BareHost(const std::string& host) {
    // RFC 3986 section 3.2.2: an IPv6 literal goes in brackets.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

bool Resolver::IsAddressLiteral(const std::string& host) {
    const std::string bare = BareHost(host);
    return SocketApi::IsDottedAddress(bare) || IsIpv6Text(bare);
}

std::vector<SocketAddress> Resolver::Resolve(const std::string& host) {
    const std::string bare = BareHost(host);
    if (platform::SameText(bare, "LOCALHOST")) return {{kPfInet, "127.0.0.1", 0}};
    if (SocketApi::IsDottedAddress(bare)) return {{kPfInet, bare, 0}};
    if (IsIpv6Text(bare)) return {{kPfInet6, bare, 0}};
    std::vector<SocketAddress> found = LookUp(bare);
    // An empty lookup result is turned into error 11004 (kNoData), so callers never receive an
    // empty list.
    if (found.empty()) SocketApi::RaiseSocketFailure(SocketErrorCode::kNoData);
    return found;
}

}  // namespace smtpclt::net
