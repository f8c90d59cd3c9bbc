#pragma once
#include <openssl/bio.h>

#include "net/SocketApi.h"

namespace smtpclt::net {

// An OpenSSL BIO over one of our sockets. Reads and writes go through the
// socket's stack and never block (a busy socket asks OpenSSL to retry), so the
// TLS transport does every wait itself and keeps its time-outs; a send to a
// closed peer fails instead of raising SIGPIPE. The BIO does not own the socket.
namespace tls_socket_bio {

// A new BIO for the socket; freed by the SSL object it is given to.
BIO* New(SocketApi& stack, SocketDescriptor socket);

// The stack's error number of the last read or write through the BIO that
// failed for a reason other than "would block"; 0 when there was none.
SocketErrorCode LastError(BIO* bio);

// While holding, what OpenSSL writes is kept instead of sent, so that the
// records of one SSL_write go to the socket in one send (SendHeld). Held bytes
// must be sent before a wait for the peer.
void Hold(BIO* bio, bool on);
bool HasHeld(BIO* bio);
// Sends held bytes without blocking: kNone when all are out, kWouldBlock when
// the socket is full (wait until writable and call again), else the socket's error.
SocketErrorCode SendHeld(BIO* bio);

}  // namespace tls_socket_bio

}  // namespace smtpclt::net
