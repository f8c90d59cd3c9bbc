#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "net/ProxyUrl.h"

namespace smtpclt::net {

class Resolver;

// The longest wait of one step; none: no limit.
using Timeout = std::optional<std::chrono::milliseconds>;

// The address family a connection keeps to (-4, -6).
enum class AddressFamily { kIpv4, kIpv6 };

// Where a connection goes, how long it waits and how much it holds.
struct ConnectionOptions {
    std::string host;
    int port = 0;  // 1 to 65535; the connect refuses any other
    // Turns host into addresses (both families); must outlive the connect.
    // Null: the system's.
    Resolver* resolver = nullptr;
    // Only the addresses of this family are tried; none: both.
    std::optional<AddressFamily> family;
    // The local address every attempt binds to (an address, not a name); an
    // attempt to an address of the other family is skipped.
    std::optional<std::string> source_address;
    // The connect goes to the proxy (family and source apply to it), which
    // then connects to host and port; TLS still checks host.
    std::optional<ProxySettings> proxy;
    // For every attempt of the host's addresses together; none: the
    // system's own limit.
    Timeout connect_timeout;
    // A whole reply, each other wait for the server, each wait for room to
    // send (a server that stops reading is as gone as one that stops
    // answering) and the TLS handshake.
    Timeout read_timeout;
    // The longest line read, in bytes; none: no limit.
    std::optional<std::size_t> max_line_length = 16384;
    std::size_t receive_size = 32768;  // bytes taken by one receive
    // Writes gather up to this many bytes before they go; 0 sends each at once.
    std::size_t send_buffer_size = 32768;
};

}  // namespace smtpclt::net
