/*
 * Declares the Linux implementation of each pure operation of TIdStack. The error handling,
 * address text conversion and host resolution come unchanged from the base class, which calls
 * these overrides for the raw work.
 */
#pragma once
#include "net/Stack.h"

// The stack over Linux sockets. Nothing to load or start: the sockets
// interface is always there.
class TIdStackPosix : public TIdStack {
public:
    int BindSocket(TIdStackSocketHandle socket, int family, int port, const std::string& ip) override;
    int CloseSocketHandle(TIdStackSocketHandle socket) override;
    // The repeated default of -1 applies only to calls made through a TIdStackPosix; a call
    // through a TIdStack takes the base class's default.
    int ConnectSocket(TIdStackSocketHandle socket, int family, int port, const std::string& ip,
                      int abort_handle = -1) override;
    std::string LookupHostAddress(const std::string& host_name) override;
    std::string LocalHostName() override;
    std::uint16_t HostToNetwork(std::uint16_t value) override;
    std::uint16_t NetworkToHost(std::uint16_t value) override;
    int ReceiveBytes(TIdStackSocketHandle socket, void* buffer, int length, int flags) override;
    // As in the base class, timeout is in milliseconds, with -2 for no limit; the lists keep only
    // the ready sockets.
    int SelectSockets(TIdSocketList* read_list, TIdSocketList* write_list, TIdSocketList* error_list,
                      int timeout) override;
    int SendBytes(TIdStackSocketHandle socket, const void* buffer, int length, int flags) override;
    int SetSocketOption(TIdStackSocketHandle socket, int level, int option, const void* value,
                        int length) override;
    TIdStackSocketHandle RawSocket(int family, int type, int protocol) override;
    int ShutdownSocket(TIdStackSocketHandle socket, int how) override;
    void PeerSocketAddress(TIdStackSocketHandle socket, int& family, std::string& ip, int& port) override;
    void LocalSocketAddress(TIdStackSocketHandle socket, int& family, std::string& ip, int& port) override;
};
