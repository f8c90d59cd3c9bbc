/*
 * Looks up the real user's name and normalises it for comparison.
 */
#include "platform/UserName.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "platform/TextUtils.h"

namespace smtpclt::platform {

std::string SystemUserName() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // A result of 0 or less means no fixed bound, and 16384 bytes is used then.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry;
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) != 0 || !found) return {};
    return found->pw_name ? found->pw_name : "";
}

std::string LoggedOnUserName(const UserNameSource& source) {
    // An empty source function gives an empty name.
    return UpperCase(Trim(source ? source() : std::string()));
}

}  // namespace smtpclt::platform
