// An account means the same to the window (app::AccountRequest) as to
// smtpclt-send, which reads its keys as its options: the same fields from
// the same file, and the same values refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/AccountRequest.h"
#include "cli/AccountsFile.h"
#include "cli/CommandLine.h"
#include "cli/support/TempDir.h"

namespace smtpclt::cli {

namespace {

// Flattens each header field to a "name: value" string, keeping their order, so the two requests'
// fields compare with one `EXPECT_EQ` and a mismatch prints readable text.
std::vector<std::string> FieldNames(const std::vector<mime::MessageField>& fields) {
    std::vector<std::string> lines;
    for (const mime::MessageField& field : fields) lines.push_back(field.name + ": " + field.value);
    return lines;
}

}  // namespace

TEST(AccountRequest, GivesTheFieldsTheCommandLineTakesFromTheSameAccount) {
    // Each text is the body of account "a". Together they cover both tls forms with and without a
    // port, a bracketed IPv6 host, auth mechanisms with a user, a from that has a display name,
    // repeated header lines, an account with no host, a tls setting alone, and proxies with
    // credentials given in the URL or separately.
    const std::string accounts[] = {
        "host = smtp.example.org\n",
        "host = smtp.example.org\ntls = starttls\n",
        "host = smtp.example.org\ntls = implicit\nport = 2465\ncafile = /etc/ca.pem\n",
        "host = [::1]\nport = 2525\nuser = ann\nauth = login\nhelo = laptop.test\n",
        "host = h.test\nuser = ann@example.org\nauth = xoauth2\nfrom = Ann <ann@example.org>\n",
        "host = h.test\nfrom = ann@example.org\nfrom_name = Ann Example\nheader = X-A: 1\nheader = X-B: 2\n",
        "from = ann@example.org\nuser = ann\n",
        "tls = starttls\n",
        "host = h.test\nproxy = socks5h://127.0.0.1:1081\nip_family = 6\nsource_ip = ::1\n",
        "host = h.test\nproxy = http://u:p@[::1]\nproxy_user = ann:pw\nip_family = 4\n",
    };
    TempDir dir;
    // This file defines only another account and no default, so the window's parse picks up no
    // account settings. Its request holds just command-line values until `ApplyTo` adds account
    // "a".
    const std::string none = dir.Write("none.conf", "[account other]\nhost = other.test\n");
    for (const std::string& text : accounts) {
        // The same file name is rewritten for each case, so each parse sees only that case's
        // account.
        const std::string conf = dir.Write("accounts.conf", "[account a]\n" + text);
        ::chmod(conf.c_str(), 0600);  // some hold a proxy's password
        const app::SendRequest cli =
            ParseCommandLine({"--config", conf, "--account", "a", "--dry-run", "-H", "X-C: 3"}).fields;
        app::SendRequest window = ParseCommandLine({"--config", none, "--dry-run", "-H", "X-C: 3"}).fields;
        app::AccountRequest::Of(AccountsFile::Load(conf), "a").ApplyTo(window);
        EXPECT_EQ(window.host, cli.host) << text;
        EXPECT_EQ(window.port, cli.port) << text;
        EXPECT_EQ(window.security, cli.security) << text;
        EXPECT_EQ(window.ca_file, cli.ca_file) << text;
        EXPECT_EQ(window.username, cli.username) << text;
        EXPECT_EQ(window.auth, cli.auth) << text;
        EXPECT_EQ(window.helo_name, cli.helo_name) << text;
        EXPECT_EQ(window.from, cli.from) << text;
        EXPECT_EQ(window.from_name, cli.from_name) << text;
        EXPECT_EQ(FieldNames(window.header_fields), FieldNames(cli.header_fields)) << text;
        // ASSERT, not EXPECT, so a mismatch stops here before the proxy of the side that has none
        // is dereferenced below.
        ASSERT_EQ(window.proxy.has_value(), cli.proxy.has_value()) << text;
        if (cli.proxy) {
            EXPECT_EQ(window.proxy->scheme, cli.proxy->scheme) << text;
            EXPECT_EQ(window.proxy->host, cli.proxy->host) << text;
            EXPECT_EQ(window.proxy->port, cli.proxy->port) << text;
            ASSERT_EQ(window.proxy->credentials.has_value(), cli.proxy->credentials.has_value()) << text;
            if (cli.proxy->credentials) {
                EXPECT_EQ(window.proxy->credentials->user, cli.proxy->credentials->user) << text;
                EXPECT_EQ(window.proxy->credentials->password, cli.proxy->credentials->password) << text;
            }
        }
        EXPECT_EQ(window.ip_family, cli.ip_family) << text;
        EXPECT_EQ(window.source_address, cli.source_address) << text;
    }
}

TEST(AccountRequest, RefusesWhatTheCommandLineRefuses) {
    // Each value is one the command line rejects: a port of 0, 65536 or with trailing letters, an
    // unknown tls or auth name, auth written in upper case, an unclosed bracket, a header without
    // a colon, a zero secret timeout, an unsupported proxy scheme, proxy_user without a proxy,
    // ip_family 5 (4 and 6 pass above), and a source_ip that is a name.
    const std::string accounts[] = {
        "port = 0\n",
        "port = 65536\n",
        "port = 25x\n",
        "tls = ssl\n",
        "auth = cram\n",
        "host = [nope\n",
        "header = no colon\n",
        "secret_timeout = 0\n",
        "user = a\nauth = PLAIN\n",
        "proxy = ftp://p.test\n",
        "proxy_user = ann:pw\n",
        "ip_family = 5\n",
        "source_ip = name.test\n",
    };
    TempDir dir;
    for (const std::string& text : accounts) {
        const std::string conf = dir.Write("accounts.conf", "[account a]\n" + text);
        EXPECT_THROW(ParseCommandLine({"--config", conf, "--account", "a", "--dry-run"}), AccountsError)
            << text;
        // The window's route must fail with the same error type as the command line. Here the
        // failure comes while the account is turned into a request, before anything is applied to
        // a request.
        EXPECT_THROW(app::AccountRequest::Of(AccountsFile::Load(conf), "a"), AccountsError) << text;
    }
}

TEST(AccountRequest, SecretCommandsAreKeptWithTheirPlaceInTheFile) {
    TempDir dir;
    const std::string conf = dir.Write("accounts.conf",
                                       "[account a]\nhost = h.test\npassword_command = pass show a\n"
                                       "oauth_token_command = tok a\nsecret_timeout = 5\n");
    ::chmod(conf.c_str(), 0600);  // it holds a command
    const app::AccountRequest account = app::AccountRequest::Of(AccountsFile::Load(conf), "a");
    const CommandLine cl = ParseCommandLine({"--config", conf, "--account", "a", "--dry-run"});
    ASSERT_TRUE(account.password_command && cl.account_password_command);
    EXPECT_EQ(account.password_command->command, cl.account_password_command->command);
    EXPECT_EQ(account.password_command->label, cl.account_password_command->label);
    ASSERT_TRUE(account.oauth_token_command && cl.account_oauth_token_command);
    EXPECT_EQ(account.oauth_token_command->label, conf + ":4: oauth_token_command");
    EXPECT_EQ(account.secret_timeout, cl.secret_timeout);
}

}  // namespace smtpclt::cli
