/*
 * Opens the client's connection through its I/O handler, making a socket handler that reports
 * status on first use.
 */
#include "net/TCPClient.h"

#include <memory>

#include "net/IOHandlerSocket.h"

void TIdTCPClient::DoConnected() {
    if (on_connected) on_connected(this);
}

// A handler that is already connected raises EIdAlreadyConnected. Input is reset before the
// connect, so no bytes of an earlier connection are read. A failure in open, connect or the
// connected event drops the socket before the exception is passed on.
void TIdTCPClient::OpenConnection(int timeout) {
    if (!IOHandler()) {
        auto handler = std::make_unique<TIdIOHandlerSocket>();
        handler->on_status = on_status;
        SetIOHandler(std::move(handler));
    } else if (IOHandler()->HandlerConnected()) {
        throw EIdAlreadyConnected();
    }
    try {
        IOHandler()->OpenHandler();
        ResetInput();
        IOHandler()->ConnectHandler(host, port, bound_ip, bound_port, bound_port_low, bound_port_high, timeout);
        NotifyStatus(TIdStatus::hsConnected, host);
        DoConnected();
    } catch (...) {
        DropSocket();
        throw;
    }
}
