/*
 * Finds the per-user settings folder from XDG_CONFIG_HOME, then HOME, then the password database,
 * and appends the program's own folder name.
 */
#include "platform/ConfigDirectory.h"

#include <pwd.h>
#include <unistd.h>

#include "platform/Environment.h"

namespace smtpclt::platform {

std::string ConfigDirectory() {
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty() || config[0] != '/') {  // a relative value is to be ignored
        std::string home = Env("HOME");
        if (home.empty()) {
            // When getpwuid finds no entry, home stays empty and the result is "/.config/smtpclt".
            if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
        }
        config = home + "/.config";
    }
    return config + "/smtpclt";
}

}  // namespace smtpclt::platform
