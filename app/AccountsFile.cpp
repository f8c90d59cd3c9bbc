/*
 * Reads and checks the accounts file. Load reads it once, and Parse splits it into a default name
 * and named lists of settings with their line numbers. Load then checks the owner and mode of what
 * was read, more strictly when the file holds a secret. Parse refuses: unknown keys (when a key
 * list is given); repeated keys other than header; any key but default before the first section;
 * duplicate accounts; and a default that names no account.
 */
#include "app/AccountsFile.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "platform/ConfigDirectory.h"
#include "platform/FileStream.h"
#include "platform/SmallFile.h"
#include "platform/TextUtils.h"

namespace smtpclt::app {

using platform::Trim;

namespace {

// Appended to the config directory, so it carries its own slash.
const char* const kFileName = "/accounts.conf";
const char* const kDefaultKey = "default";
// The one key an account may give more than once.
const char* const kHeaderKey = "header";
const char* const kSectionWord = "account";

// Message prefix; Where("a.conf", 3) gives "a.conf:3: ".
std::string Where(const std::string& path, int line) { return path + ":" + std::to_string(line) + ": "; }

}  // namespace

bool AccountsFile::IsSecretKey(const std::string& key) {
    return key == "password_command" || key == "oauth_token_command" ||
           key == "oauth_client_secret_command" || key == "oauth_refresh_token_command" ||
           key == "tls_key_password_command";
}

bool AccountsFile::HoldsProxyPassword(const AccountSetting& setting) {
    // A proxy's login: proxy_user itself, or a URL with USER:PASSWORD@.
    return setting.key == "proxy_user" ||
           (setting.key == "proxy" && setting.value.find('@') != std::string::npos);
}

std::string AccountsFile::DefaultPath() { return platform::ConfigDirectory() + kFileName; }

AccountsFile AccountsFile::Load(const std::string& path, const KnownKeys& keys) {
    platform::SmallFile read;
    try {
        read = platform::ReadSmallFile(path);
    } catch (const platform::FileOpenError& e) {
        throw AccountsError(e.Message());
    }
    // Parsing comes first, so a secret found in the text selects the stricter mode test.
    AccountsFile file = Parse(read.text, path, keys);
    // The checks look at the file that was read, not at whatever the path
    // names a moment later. Its host decides where a password goes, so no
    // one else may change it; a command in it runs as this user, and one
    // others can read may name where the password lies or hold it.
    const bool own = read.owner == ::geteuid();
    const bool secret = file.HoldsSecret();
    // A file with a secret may have no group or other bits (077); any other file may have no group
    // or other write bits (022). Mode 0640 passes without a secret but fails once a
    // password_command is present.
    if (own && (read.mode & (secret ? 077 : 022)) == 0) return file;
    char mode[8];
    // Octal with at least four digits, such as 0644, for the message.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(read.mode));
    const std::string whose = own ? std::string("has mode ") + mode : "is not your own";
    // The message names a command when one is present, else the proxy password.
    if (secret)
        throw AccountsError(path + ": holds " +
                            (file.HoldsSecretCommand() ? "a password or token command" : "a proxy password") +
                            " and " + whose + "; it must be yours and readable by you alone (chmod 600 '" +
                            path + "')");
    throw AccountsError(path + ": decides where your password goes and " + whose +
                        "; it must be yours and writable by you alone (chmod go-w '" + path + "')");
}

std::optional<AccountsFile> AccountsFile::LoadIfPresent(const std::string& path, const KnownKeys& keys) {
    // Only absence gives none; a file that exists but cannot be read still goes to Load and
    // raises.
    if (::access(path.c_str(), F_OK) != 0) return std::nullopt;
    return Load(path, keys);
}

AccountsFile AccountsFile::Parse(const std::string& text, const std::string& path, const KnownKeys& keys) {
    AccountsFile file;
    file.path_ = path;
    std::vector<AccountSetting>* section = nullptr;
    std::set<std::string> blank_keys;  // of this account, given with no value
    int number = 0;
    std::size_t pos = 0;
    // Walks the text line by line, and the last line needs no newline. number counts every line,
    // skipped ones included, so messages match the file.
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        ++number;
        // Trim runs first, so indented comments are skipped too.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[') {
            // [account NAME]
            const std::string inner = line.back() == ']' ? Trim(line.substr(1, line.size() - 2)) : "";
            const std::size_t blank = inner.find_first_of(" \t");
            const std::string word = inner.substr(0, blank);
            // The name is everything after the first blank, trimmed, so it may contain spaces:
            // "[account my work]" names "my work".
            const std::string name = blank == std::string::npos ? "" : Trim(inner.substr(blank));
            if (word != kSectionWord || name.empty())
                throw AccountsError(Where(path, number) + "expected '[account NAME]'");
            if (file.accounts_.count(name))
                throw AccountsError(Where(path, number) + "account '" + name + "' is defined twice");
            // section points into the map; std::map does not move its elements on insert, so the
            // pointer stays valid as later accounts are added.
            section = &file.accounts_[name];
            file.file_order_.push_back(name);
            // Blank keys are tracked per account, so each section starts with an empty set.
            blank_keys.clear();
            continue;
        }
        // Splits at the first "=", so a value such as a command may itself contain "=".
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            throw AccountsError(Where(path, number) + "expected 'name = value' or '[account NAME]'");
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        if (!section) {
            if (key != kDefaultKey)
                throw AccountsError(Where(path, number) + "'" + key +
                                    "' belongs in an account; only 'default' stands before the first");
            // default_line_ doubles as the given-once mark, since line numbers start at 1.
            if (file.default_line_ != 0)
                throw AccountsError(Where(path, number) + "'" + key + "' is given twice");
            file.default_account_ = value;
            file.default_line_ = number;
            continue;
        }
        if (keys && std::find(keys->begin(), keys->end(), key) == keys->end())
            throw AccountsError(Where(path, number) + "unknown setting '" + key + "'");
        // A header field is one of several an account may add.
        if (key != kHeaderKey && (std::any_of(section->begin(), section->end(),
                                              [&](const AccountSetting& s) { return s.key == key; }) ||
                                  blank_keys.count(key)))
            throw AccountsError(Where(path, number) + "'" + key + "' is given twice in this account");
        // A blank value is dropped but remembered, so giving the key again still counts as twice.
        if (value.empty()) {  // as if not given, but given all the same
            blank_keys.insert(key);
            continue;
        }
        section->push_back({key, value, number});
    }
    // Checked after all sections, so default may name an account defined below it; an empty
    // default is not checked.
    if (!file.default_account_.empty() && !file.accounts_.count(file.default_account_))
        throw AccountsError(Where(path, file.default_line_) + "the default account '" +
                            file.default_account_ + "' is not defined");
    return file;
}

const std::vector<AccountSetting>& AccountsFile::Account(const std::string& name) const {
    auto it = accounts_.find(name);
    if (it == accounts_.end()) throw AccountsError(path_ + ": no account '" + name + "'");
    return it->second;
}

std::vector<std::string> AccountsFile::AccountNames() const {
    std::vector<std::string> names;
    // Copies the map keys, which is why the names come out in name order.
    for (const auto& entry : accounts_) names.push_back(entry.first);
    return names;
}

bool AccountsFile::HoldsSecretCommand() const {
    return std::any_of(accounts_.begin(), accounts_.end(), [](const auto& account) {
        return std::any_of(account.second.begin(), account.second.end(),
                           [](const AccountSetting& s) { return IsSecretKey(s.key); });
    });
}

bool AccountsFile::HoldsSecret() const {
    return std::any_of(accounts_.begin(), accounts_.end(), [](const auto& account) {
        return std::any_of(account.second.begin(), account.second.end(), [](const AccountSetting& s) {
            return IsSecretKey(s.key) || HoldsProxyPassword(s);
        });
    });
}

}  // namespace smtpclt::app
