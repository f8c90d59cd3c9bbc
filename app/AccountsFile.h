#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"

namespace smtpclt::app {

// The accounts file cannot be used: a line it cannot read, an account it
// does not have, or a secret in a file others can read. The message names
// the file, and the line when there is one.
class AccountsError : public Error {
public:
    using Error::Error;
};

// One "name = value" line of an account, with where it stands.
struct AccountSetting {
    std::string key;
    std::string value;
    int line = 0;
};

// The server settings of smtpclt-send and the window's log, kept by name:
//
//   default = work
//   [account work]
//   host = smtp.example.org
//   tls = starttls
//   user = me@example.org
//   password_command = pass show mail/work
//   syslog = on
//
// Blank lines and lines starting with "#" or ";" are ignored.
class AccountsFile {
public:
    // The keys an account may set; none: any key, for a reader that uses
    // only those it knows (the window reads logfile and syslog).
    using KnownKeys = std::optional<std::vector<std::string>>;

    // Keys whose value runs a command that gives a secret.
    static bool IsSecretKey(const std::string& key);
    // A setting that holds the proxy's password.
    static bool HoldsProxyPassword(const AccountSetting& setting);

    // ConfigDirectory()/accounts.conf.
    static std::string DefaultPath();

    // Reads and parses path through one descriptor. The file must be a
    // regular file (a symbolic link to one will do) of at most 64 KiB, the
    // user's own and writable by no one else; one that holds a secret command
    // must also be closed to others' reading, as netrc readers require.
    // Raises AccountsError for any of these and when it cannot be opened.
    static AccountsFile Load(const std::string& path, const KnownKeys& keys);
    // Parses text; path is for the messages. A key outside keys raises
    // AccountsError.
    static AccountsFile Parse(const std::string& text, const std::string& path, const KnownKeys& keys);
    // Load, or none when nothing is at path (as when the user keeps no file).
    static std::optional<AccountsFile> LoadIfPresent(const std::string& path, const KnownKeys& keys);

    const std::string& path() const { return path_; }
    // The account of "default = NAME"; empty when there is none.
    const std::string& default_account() const { return default_account_; }
    // The settings of account name; AccountsError when there is none.
    const std::vector<AccountSetting>& Account(const std::string& name) const;
    // The names of the accounts, in name order.
    std::vector<std::string> AccountNames() const;
    // The names of the accounts, in the order the file gives them.
    const std::vector<std::string>& AccountNamesInFileOrder() const { return file_order_; }
    // True when some account has a password or token command.
    bool HoldsSecretCommand() const;
    // ... or a proxy password.
    bool HoldsSecret() const;

private:
    std::string path_;
    std::string default_account_;
    int default_line_ = 0;
    std::map<std::string, std::vector<AccountSetting>> accounts_;
    std::vector<std::string> file_order_;
};

}  // namespace smtpclt::app
