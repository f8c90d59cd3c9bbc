#include "net/TcpClient.h"

#include <memory>

#include "net/SocketTransport.h"

namespace smtpclt::net {

void TcpClient::DoConnected() {
    if (on_connected) on_connected(this);
}

void TcpClient::OpenConnection(int timeout) {
    if (!IOHandler()) {
        auto handler = std::make_unique<SocketTransport>();
        handler->on_status = on_status;
        SetIOHandler(std::move(handler));
    } else if (IOHandler()->HandlerConnected()) {
        throw AlreadyConnectedError();
    }
    try {
        IOHandler()->OpenHandler();
        ResetInput();
        IOHandler()->ConnectHandler(host, port, bound_ip, bound_port, bound_port_low, bound_port_high,
                                    timeout);
        NotifyStatus(Status::kConnected, host);
        DoConnected();
    } catch (...) {
        DropSocket();
        throw;
    }
}

}  // namespace smtpclt::net
