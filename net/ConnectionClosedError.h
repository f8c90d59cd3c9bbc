#pragma once
#include "platform/Error.h"

namespace smtpclt::net {

// An error that marks an expected end rather than a fault.
class SilentError : public Error {
public:
    using Error::Error;
};

// Raised by the socket handle and the connection alike when the peer has gone.
class ConnectionClosedError : public SilentError {
public:
    ConnectionClosedError() : SilentError("Connection Closed Gracefully.") {}
};

// Base of the buffered connection's own errors.
class ConnectionError : public Error {
public:
    using Error::Error;
};

}  // namespace smtpclt::net
