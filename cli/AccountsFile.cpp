/*
 * Builds the command line's accounts file by passing app::AccountsFile's Load and Parse one fixed
 * list of allowed keys: the command line's account option keys plus five read only from the file.
 */
#include "cli/AccountsFile.h"

#include "cli/CommandLine.h"

namespace smtpclt::cli {

const std::vector<std::string>& AccountsFile::Keys() {
    // Built once, on the first call, as a function-local static; every later call returns the same
    // vector.
    static const std::vector<std::string> kKeys = [] {
        // The keys of the command line's options, then those read apart.
        std::vector<std::string> keys = AccountOptionKeys();
        keys.insert(keys.end(), {"password_command", "oauth_token_command", "domain", "raw_complete"});
        keys.push_back("ip_family");  // gives -4 or -6
        return keys;
    }();
    return kKeys;
}

AccountsFile AccountsFile::Load(const std::string& path) {
    return AccountsFile(app::AccountsFile::Load(path, Keys()));
}

AccountsFile AccountsFile::Parse(const std::string& text, const std::string& path) {
    return AccountsFile(app::AccountsFile::Parse(text, path, Keys()));
}

}  // namespace smtpclt::cli
