#include "net/SocketTransport.h"

#include <sys/socket.h>

#include <algorithm>
#include <vector>

#include "net/PosixSocketApi.h"
#include "net/ProxyHandshake.h"
#include "net/Resolver.h"
#include "net/SystemResolver.h"

namespace smtpclt::net {

namespace {

const char* FamilyName(AddressFamily family) { return family == AddressFamily::kIpv6 ? "IPv6" : "IPv4"; }

std::string ProxyAddress(const ProxySettings& proxy) {
    const bool ipv6 = proxy.host.find(':') != std::string::npos;
    return "Could not connect to the proxy " + (ipv6 ? "[" + proxy.host + "]" : proxy.host) + ":" +
           std::to_string(proxy.port) + ": ";
}

}  // namespace

NoUsableAddressError::NoUsableAddressError(const std::string& host, AddressFamily family,
                                           const std::optional<std::string>& source)
    : Error(host + " has no " + FamilyName(family) + " address" +
            (source ? " to reach from the source address " + *source : std::string())),
      for_source_(source.has_value()) {}

SocketTransport::SocketTransport(std::unique_ptr<SocketApi> stack, bool use_nagle)
    : stack_(stack ? std::move(stack) : std::make_unique<PosixSocketApi>()), use_nagle_(use_nagle) {}

SocketTransport::~SocketTransport() {
    SocketTransport::Close();
    socket_.reset();
}

void SocketTransport::Close() {
    if (socket_) socket_->ReleaseSocket();
}

void SocketTransport::PrepareSocket() {
    if (socket_)
        socket_->ClearBinding(true);
    else
        socket_ = std::make_unique<Socket>(*stack_);
}

bool SocketTransport::IsOpen() { return socket_ && socket_->SocketOpen(); }

bool SocketTransport::WaitReadable(Timeout timeout) { return socket_->SocketReadable(timeout); }

int SocketTransport::ReceiveRaw(void* buffer, int length) {
    if (!IsOpen()) throw ClosedSocketError();
    return socket_->HandleReceive(buffer, length);
}

int SocketTransport::SendRaw(const void* buffer, int length) {
    if (!IsOpen()) throw ClosedSocketError();
    if (!write_timeout_) return socket_->HandleSend(buffer, length);
    // Sends what fits at once; waits for room, at most the write time-out,
    // only when the socket is full.
    for (;;) {
        const int n = stack_->SendBytes(socket_->OsSocket(), buffer, length, MSG_DONTWAIT);
        if (n >= 0 || SocketApi::LastSocketError() != SocketErrorCode::kWouldBlock) return n;
        SocketList list{socket_->OsSocket()};
        const int ready = stack_->SelectSockets(nullptr, &list, nullptr, write_timeout_);
        if (ready < 0) return -1;
        if (ready == 0) {
            SocketApi::SetLastSocketError(SocketErrorCode::kWouldBlock);
            return -1;
        }
    }
}

void SocketTransport::Connect(const ConnectionOptions& options, const StatusEvent& on_status) {
    SystemResolver system;
    Resolver& resolver = options.resolver ? *options.resolver : static_cast<Resolver&>(system);
    if (!options.proxy) {
        ConnectTo(options.host, options.port, resolver, options, on_status);
        return;
    }
    const ProxySettings& proxy = *options.proxy;
    ProxyTarget target{options.host, options.port, std::nullopt};
    if (proxy.scheme == ProxyScheme::kSocks5) {
        // socks5: the name is looked up here and the proxy gets an address;
        // socks5h and http leave the lookup to the proxy.
        if (!Resolver::IsAddressLiteral(options.host))
            NotifyStatus(on_status, Status::kResolving, options.host);
        target.address = resolver.Resolve(options.host).front();
    }
    try {
        ConnectTo(proxy.host, proxy.port, resolver, options, on_status);
    } catch (const ConnectError& e) {
        // Said of the proxy, so that no remedy meant for the mail server's port follows.
        throw ProxyError(ProxyError::Kind::kUnreachable, ProxyAddress(proxy) + e.Message());
    } catch (const ConnectTimeoutError& e) {
        throw ProxyError(ProxyError::Kind::kUnreachable, ProxyAddress(proxy) + e.Message());
    } catch (const SocketError& e) {
        // Its name not found stays "host not found", said of the proxy.
        throw SocketError(e.code(), "The proxy's host " + proxy.host + ": " + e.Message());
    }
    ProxyHandshake(*this, options.read_timeout).Run(proxy, target);
}

void SocketTransport::ConnectTo(const std::string& host, int port, Resolver& resolver,
                                const ConnectionOptions& options, const StatusEvent& on_status) {
    PrepareSocket();
    write_timeout_ = options.read_timeout;
    Socket& socket = *socket_;
    socket.AcquireSocket();
    socket.no_delay = !use_nagle_;
    if (options.source_address) socket.ip = Resolver::BareHost(*options.source_address);

    if (!Resolver::IsAddressLiteral(host)) NotifyStatus(on_status, Status::kResolving, host);
    std::vector<SocketAddress> remotes;
    for (SocketAddress& remote : resolver.Resolve(host)) {
        const AddressFamily family = remote.family == kPfInet6 ? AddressFamily::kIpv6 : AddressFamily::kIpv4;
        if (!options.family || *options.family == family) remotes.push_back(remote);
    }
    if (remotes.empty() && options.family) throw NoUsableAddressError(host, *options.family, std::nullopt);
    if (!socket.ip.empty()) {
        // The source's family decides which addresses can be tried at all.
        const int family = SocketApi::IsDottedAddress(socket.ip) ? kPfInet : kPfInet6;
        std::erase_if(remotes, [family](const SocketAddress& remote) { return remote.family != family; });
        if (remotes.empty())
            throw NoUsableAddressError(host, family == kPfInet6 ? AddressFamily::kIpv6 : AddressFamily::kIpv4,
                                       socket.ip);
    }
    for (SocketAddress& remote : remotes) remote.port = port;

    const auto on_attempt = [&on_status](const SocketAddress& remote) {
        NotifyStatus(on_status, Status::kConnecting, remote.ip);
    };
    // Without a limit the socket's error is raised as it is.
    if (!options.connect_timeout) {
        stack_->CheckSocketResult(socket.ConnectPeer(remotes, std::nullopt, on_attempt));
        return;
    }
    // One wait for every attempt on this thread, at most the time-out;
    // another thread can end it by closing the transport.
    const int result = socket.ConnectPeer(remotes, options.connect_timeout, on_attempt);
    if (result == SocketApi::kConnectTimedOut) {
        Close();
        throw ConnectTimeoutError();
    }
    try {
        // A socket closed under the connect ends it quietly: the closing side gave up.
        stack_->CheckSocketResult(result, {SocketErrorCode::kBadDescriptor, SocketErrorCode::kNotSocket});
    } catch (const SocketError& e) {
        throw ConnectError(e.code());
    }
}

}  // namespace smtpclt::net
