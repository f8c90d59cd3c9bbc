#pragma once
#include "platform/Error.h"

namespace smtpclt::cli {

// A command line that cannot be run as given.
class UsageError : public Error {
public:
    using Error::Error;
};

}  // namespace smtpclt::cli
