#pragma once
#include "platform/Error.h"

// A command line that cannot be run as given.
class UsageError : public Error {
public:
    using Error::Error;
};
