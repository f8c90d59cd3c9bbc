#pragma once
#include <functional>
#include <string>

namespace smtpclt::platform {

// Gives the raw name of the user; tests put their own in place of the system's.
using UserNameSource = std::function<std::string()>;

// The name of the real user id in the system's user database; empty when it
// has no entry.
std::string SystemUserName();

// The logged-on user's name, trimmed, with a..z upper-cased.
std::string LoggedOnUserName(const UserNameSource& source = SystemUserName);

}  // namespace smtpclt::platform
