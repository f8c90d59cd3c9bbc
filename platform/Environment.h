#pragma once
#include <string>

namespace smtpclt::platform {

// The value of an environment variable; empty when it is not set.
std::string Env(const char* name);

}  // namespace smtpclt::platform
