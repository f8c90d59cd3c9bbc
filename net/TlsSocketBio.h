#pragma once
#include <openssl/bio.h>

#include "net/SocketApi.h"

namespace smtpclt::net {

// An OpenSSL BIO over one of our sockets. Reads and writes go through the
// socket's stack and never block (a busy socket asks OpenSSL to retry), so the
// TLS handler does every wait itself and keeps its time-outs; a send to a
// closed peer fails instead of raising SIGPIPE. The BIO does not own the socket.
namespace tls_socket_bio {

// A new BIO for the socket; freed by the SSL object it is given to.
BIO* New(SocketApi& stack, SocketDescriptor socket);

// The stack's error number of the last read or write through the BIO that
// failed for a reason other than "would block"; 0 when there was none.
SocketErrorCode LastError(BIO* bio);

}  // namespace tls_socket_bio

}  // namespace smtpclt::net
