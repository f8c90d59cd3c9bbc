#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/AccountsFile.h"
#include "app/Sender.h"
#include "mime/MessageField.h"
#include "net/ConnectionOptions.h"
#include "net/ProxyUrl.h"
#include "smtp/SmtpClient.h"

namespace smtpclt::app {

// A password or token command of an account, and where it stands in the
// file ("FILE:LINE: password_command", for messages).
struct SecretSetting {
    std::string command;
    std::string label;
};

// What one account of the accounts file gives a send, read and checked
// once, as smtpclt-send's options of the same keys read it. Its server is
// host, port and security together: given a host, a security it leaves out
// is none and a port it leaves out the usual one of the security.
struct AccountRequest {
    std::optional<std::string> host;
    std::optional<int> port;
    std::optional<smtp::Security> security;
    std::optional<std::string> ca_file;
    // The way to the server: proxy (with proxy_user's login in it), the
    // address family (ip_family = 4 or 6) and the local address (source_ip).
    std::optional<net::ProxySettings> proxy;
    std::optional<net::AddressFamily> ip_family;
    std::optional<std::string> source_address;
    std::optional<std::string> helo_name;
    std::optional<std::string> username;
    std::optional<smtp::AuthMechanism> auth;
    std::optional<std::string> from;
    std::optional<std::string> from_name;
    std::vector<mime::MessageField> header_fields;  // "header" lines, in their order
    std::optional<SecretSetting> password_command;
    std::optional<SecretSetting> oauth_token_command;
    std::optional<std::chrono::seconds> secret_timeout;

    // Account name of file; the keys it does not read are left to their
    // readers. Raises AccountsError, naming the file and line, for a value
    // it cannot take and for an account the file does not have.
    static AccountRequest Of(const AccountsFile& file, const std::string& name);

    // Puts what the account gives into fields; the rest stays.
    void ApplyTo(SendRequest& fields) const;

    // The password or token the account's commands give for a login as
    // fields' user name with fields' mechanism: the token command when the
    // mechanism allows a token, else the password command when it allows a
    // password (as smtpclt-send, whose own sources come first). Nothing
    // happens without a user name or a command that fits. Runs the command
    // (RunSecretCommand, with wake_handle) and raises SecretCommandError as
    // it does.
    void ReadSecret(SendRequest& fields, std::chrono::seconds default_timeout, int wake_handle = -1) const;
};

}  // namespace smtpclt::app
