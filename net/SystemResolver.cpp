#include "net/SystemResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

#include "net/SocketErrors.h"

namespace smtpclt::net {

namespace {

// Whether the name can be a host name at all (RFC 1035 section 2.3.4: labels
// of 1 to 63 bytes, at most 253 in all; no blanks or control characters). A
// name that cannot is not found without asking the system; a NUL would
// silently cut it short.
bool CanBeHostName(const std::string& name) {
    std::string_view rest = name;
    if (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);  // the root
    if (rest.empty() || rest.size() > 253) return false;
    std::size_t label = 0;
    for (const char c : rest) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
        if (c != '.') {
            if (++label > 63) return false;
        } else if (label == 0) {
            return false;
        } else {
            label = 0;
        }
    }
    return label > 0;
}

}  // namespace

std::vector<SocketAddress> SystemResolver::LookUp(const std::string& host_name) {
    if (!CanBeHostName(host_name)) SocketApi::RaiseSocketFailure(SocketErrorCode::kHostNotFound);

    // No AI_ADDRCONFIG: it hides ::1 on a machine whose only IPv6 address is
    // the loopback one; an address of a family the machine cannot reach just
    // fails its attempt.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host_name.c_str(), nullptr, &hints, &found);
    if (rc != 0)
        SocketApi::RaiseSocketFailure(rc == EAI_SYSTEM ? SocketErrorFromErrno(errno)
                                                       : SocketErrorFromResolverCode(rc));
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(found, &freeaddrinfo);
    std::vector<SocketAddress> addresses;
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        if (!ai->ai_addr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        SocketAddress address;
        if (ai->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
            if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
            address = {kPfInet, text, 0};
        } else if (ai->ai_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
            if (!::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) continue;
            address = {kPfInet6, text, 0};
        } else {
            continue;
        }
        // The same address may come once per protocol.
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
    if (addresses.empty()) SocketApi::RaiseSocketFailure(SocketErrorCode::kNoData);
    return addresses;
}

}  // namespace smtpclt::net
