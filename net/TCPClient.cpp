#include "net/TCPClient.h"

#include <memory>

#include "net/IOHandlerSocket.h"

void TIdTCPClient::DoConnected() {
    if (OnConnected) OnConnected(this);
}

void TIdTCPClient::OpenConnection(int timeout) {
    if (!IOHandler()) {
        auto handler = std::make_unique<TIdIOHandlerSocket>();
        handler->OnStatus = OnStatus;
        SetIOHandler(std::move(handler));
    } else if (IOHandler()->HandlerConnected()) {
        throw EIdAlreadyConnected();
    }
    try {
        IOHandler()->OpenHandler();
        ResetInput();
        IOHandler()->ConnectHandler(Host, Port, BoundIP, BoundPort, BoundPortLow, BoundPortHigh, timeout);
        NotifyStatus(TIdStatus::hsConnected, Host);
        DoConnected();
    } catch (...) {
        DropSocket();
        throw;
    }
}
