#include "platform/ConfigDirectory.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace smtpclt::platform {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

std::string ConfigDirectory() {
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty() || config[0] != '/') {  // a relative value is to be ignored
        std::string home = Env("HOME");
        if (home.empty()) {
            if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
        }
        config = home + "/.config";
    }
    return config + "/smtpclt";
}

}  // namespace smtpclt::platform
