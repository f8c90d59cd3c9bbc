#pragma once
#include "platform/Error.h"

namespace smtpclt::platform {

// Failures of the registry store: a value of the wrong type, a value that
// cannot be set, a store file that cannot be read, parsed or saved.
class RegistryError : public Error {
public:
    using Error::Error;
};

}  // namespace smtpclt::platform
