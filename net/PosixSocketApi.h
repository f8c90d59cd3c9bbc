/*
 * Declares the Linux socket layer. Apart from counts and kConnectPending, its int calls give 0 on
 * success. On failure they give kSocketError, with the errno recorded for LastSocketError.
 */
#pragma once
#include "net/SocketApi.h"

namespace smtpclt::net {

// This machine's host name.
std::string LocalHostName();

// The stack over Linux sockets. Nothing to load or start: the sockets
// interface is always there.
class PosixSocketApi : public SocketApi {
public:
    int BindSocket(SocketDescriptor socket, int family, int port, const std::string& ip) override;
    int CloseSocketHandle(SocketDescriptor socket) override;
    // Switches the socket to non-blocking and gives kConnectPending while the connect is still
    // running.
    int StartConnect(SocketDescriptor socket, const SocketAddress& remote) override;
    // Reads the connect's result from SO_ERROR, then puts the socket back into blocking mode.
    int FinishConnect(SocketDescriptor socket) override;
    std::string LocalHostName() override;
    std::uint16_t HostToNetwork(std::uint16_t value) override;
    std::uint16_t NetworkToHost(std::uint16_t value) override;
    // Resumes after a signal instead of failing with EINTR.
    int ReceiveBytes(SocketDescriptor socket, void* buffer, int length, int flags) override;
    // Uses poll rather than select, leaves only the ready sockets in each list, and returns how
    // many there are; a list over kMaxWaitListSize throws.
    int SelectSockets(SocketList* read_list, SocketList* write_list, SocketList* error_list,
                      Timeout timeout) override;
    // Adds MSG_NOSIGNAL, so a closed peer gives an error instead of SIGPIPE.
    int SendBytes(SocketDescriptor socket, const void* buffer, int length, int flags) override;
    int SetSocketOption(SocketDescriptor socket, int level, int option, const void* value,
                        int length) override;
    SocketDescriptor RawSocket(int family, int type, int protocol) override;
    int ShutdownSocket(SocketDescriptor socket, int how) override;
    SocketAddress PeerSocketAddress(SocketDescriptor socket) override;
    SocketAddress LocalSocketAddress(SocketDescriptor socket) override;
};

}  // namespace smtpclt::net
