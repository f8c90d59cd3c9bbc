#pragma once
#include "platform/Exception.h"

// A command line that cannot be run as given.
class EUsageError : public EException {
public:
    using EException::EException;
};
