#pragma once
#include <string>

namespace smtpclt::platform {

// Where the program keeps its settings: $XDG_CONFIG_HOME/smtpclt when that
// is an absolute path, else ~/.config/smtpclt (XDG Base Directory).
std::string ConfigDirectory();

}  // namespace smtpclt::platform
