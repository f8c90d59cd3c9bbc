#pragma once
#include "platform/Error.h"

namespace smtpclt::net {

// Raised by the socket and the connection alike when the peer has gone.
class ConnectionClosedError : public Error {
public:
    ConnectionClosedError() : Error("Connection Closed Gracefully.") {}
};

// Base of the buffered connection's own errors.
class ConnectionError : public Error {
public:
    using Error::Error;
};

}  // namespace smtpclt::net
