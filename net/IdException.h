#pragma once
#include "platform/Exception.h"

// Root of every network and message error.
class EIdException : public EException {
public:
    using EException::EException;
};
