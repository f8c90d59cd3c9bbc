#include "net/SystemResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include "net/SocketErrors.h"

namespace smtpclt::net {

SocketErrorCode SystemResolver::Resolve(const std::string& host_name, std::string& address) {
    // A NUL would silently cut the name short.
    if (host_name.empty() || host_name.find('\0') != std::string::npos) return SocketErrorCode::kHostNotFound;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host_name.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        if (rc == EAI_SYSTEM) return SocketErrorFromErrno(errno);
        return SocketErrorFromResolverCode(rc);
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(found, &freeaddrinfo);
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || !ai->ai_addr) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        char text[INET_ADDRSTRLEN];
        if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
        address = text;
        return SocketErrorCode::kNone;
    }
    return SocketErrorCode::kNoData;
}

}  // namespace smtpclt::net
