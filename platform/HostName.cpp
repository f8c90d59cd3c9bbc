/*
 * Asks the system for this machine's host name, or gives an empty string.
 */
#include "platform/HostName.h"

#include <unistd.h>

namespace smtpclt::platform {

std::string LocalHostName() {
    char name[250] = {};
    // Passing one byte less keeps the zeroed last byte as a terminator, even if the name is
    // truncated.
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

}  // namespace smtpclt::platform
