#pragma once
#include <string>

namespace smtpclt::platform {

// This machine's name as the system gives it (gethostname); empty when it
// gives none.
std::string LocalHostName();

}  // namespace smtpclt::platform
