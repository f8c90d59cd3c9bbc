#pragma once
#include "platform/Exception.h"

// Root of every network and message error.
class EIdException : public EException {
public:
    using EException::EException;
};

// An error that marks an expected end rather than a fault.
class EIdSilentException : public EIdException {
public:
    using EIdException::EIdException;
};

// Raised by the socket handle and the connection alike when the peer has gone.
class EIdConnClosedGracefully : public EIdSilentException {
public:
    EIdConnClosedGracefully() : EIdSilentException("Connection Closed Gracefully.") {}
};

// Base of the buffered connection's own errors.
class EIdTCPConnectionError : public EIdException {
public:
    using EIdException::EIdException;
};
