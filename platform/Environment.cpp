/*
 * Reads one environment variable, giving an empty string when it is unset.
 */
#include "platform/Environment.h"

#include <cstdlib>

namespace smtpclt::platform {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace smtpclt::platform
