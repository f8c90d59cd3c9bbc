/*
 * Opens the client's connection. On first use it makes a socket transport that shares on_status,
 * then hands it the resolver, host, port and local binding range. On success it reports kConnected
 * and then calls on_connected; any failure drops the socket and rethrows.
 */
#include "net/TcpClient.h"

#include <memory>

#include "net/SocketTransport.h"

namespace smtpclt::net {

void TcpClient::DoConnected() {
    if (on_connected) on_connected();
}

void TcpClient::OpenConnection(int timeout) {
    if (!transport()) {
        auto handler = std::make_unique<SocketTransport>();
        handler->on_status = on_status;
        SetTransport(std::move(handler));
    } else if (transport()->HandlerConnected()) {
        // A transport that is already connected is refused, not reopened.
        throw AlreadyConnectedError();
    }
    transport()->resolver = resolver;
    transport()->write_timeout = read_timeout == 0 ? -2 : read_timeout;
    try {
        transport()->OpenHandler();
        ResetInput();
        transport()->ConnectHandler(host, port, bound_ip, bound_port, bound_port_low, bound_port_high,
                                    timeout);
        NotifyStatus(on_status, Status::kConnected, host);
        DoConnected();
    } catch (...) {
        DropSocket();
        throw;
    }
}

}  // namespace smtpclt::net
