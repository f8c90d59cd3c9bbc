#include "cli/SendmailProgram.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/AccountsFile.h"
#include "cli/CommandLine.h"
#include "cli/ExitStatus.h"
#include "cli/SendProgram.h"
#include "cli/SendmailCommandLine.h"
#include "cli/UsageError.h"
#include "mime/EmailAddress.h"
#include "mime/HeaderAddressList.h"
#include "platform/HostName.h"
#include "platform/TextUtils.h"
#include "platform/UserName.h"

namespace smtpclt::cli {

namespace {

const char* const kProgramName = "smtpclt-sendmail";
const char kVersion[] = "smtpclt-sendmail " SMTPCLT_VERSION "\n";

// The mailbox part of an address text ("Name <a@b>" or "a@b").
std::string MailboxOf(const std::string& text) {
    mime::EmailAddress address;
    address.SetText(text);
    return address.address;
}

// Whether two mailboxes are the same: the local part exactly, the domain but
// for case.
bool SameMailbox(const std::string& a, const std::string& b) {
    const std::size_t at_a = a.rfind('@');
    const std::size_t at_b = b.rfind('@');
    if (at_a == std::string::npos || at_b == std::string::npos) return a == b;
    return a.substr(0, at_a) == b.substr(0, at_b) &&
           platform::LowerCase(a.substr(at_a)) == platform::LowerCase(b.substr(at_b));
}

// The account to send with: --account, else the one whose from is the
// sender (so "-f work@..." sends through work's server), else the default.
std::string ChooseAccount(const AccountsFile& file, const SendmailCommandLine& given) {
    if (given.account) return *given.account;
    if (given.from) {
        const std::string sender = MailboxOf(*given.from);
        for (const std::string& name : file.AccountNames())
            for (const AccountSetting& setting : file.Account(name))
                if (setting.key == "from" && SameMailbox(MailboxOf(setting.value), sender)) return name;
    }
    if (file.default_account().empty())
        throw AccountsError(file.path() +
                            ": no account to send with: give --account, an account whose from is the "
                            "sender, or 'default = NAME'");
    return file.default_account();
}

// USER@HOSTNAME, as a sendmail says who sent when nobody else does.
std::string LocalSender() {
    std::string user = platform::SystemUserName();
    if (user.empty()) user = std::to_string(::getuid());
    std::string host = platform::LocalHostName();
    if (host.empty()) host = "localhost";
    return user + "@" + host;
}

}  // namespace

int RunSendmailProgram(const std::vector<std::string>& args) {
    try {
        const SendmailCommandLine given = ParseSendmailCommandLine(args);
        if (given.help) {
            std::fputs(SendmailUsageText().c_str(), stdout);
            return exit_status::kSent;
        }
        if (given.version) {
            std::fputs(kVersion, stdout);
            return exit_status::kSent;
        }
        if (!given.recipients_from_headers && given.recipients.empty())
            throw UsageError("no recipient: give addresses, or -t to take them from the header");
        const std::string path = given.config.value_or(AccountsFile::DefaultPath());
        const AccountsFile file = AccountsFile::Load(path);

        // The server comes from the account alone: there is no -s here.
        const std::string account = ChooseAccount(file, given);
        const std::vector<AccountSetting>& settings = file.Account(account);
        if (std::none_of(settings.begin(), settings.end(),
                         [](const AccountSetting& s) { return s.key == "host"; }))
            throw AccountsError(file.path() + ": account '" + account + "' has no host");
        // The rest is smtpclt-send --raw with the account's server settings.
        std::vector<std::string> send_args = {"--raw", "-", "--config", path, "--account", account};
        if (given.from) send_args.insert(send_args.end(), {"--from", *given.from});
        if (given.recipients_from_headers) send_args.emplace_back("--envelope-from-headers");
        if (given.verbose) send_args.emplace_back("--trace");
        if (given.dry_run) send_args.emplace_back("--dry-run");
        CommandLine cl = ParseCommandLine(send_args);
        if (given.full_name) cl.fields.from_name = *given.full_name;
        cl.dsn = given.dsn;
        if (cl.fields.from.empty()) cl.fields.from = LocalSender();

        SendFlow flow;
        flow.program_name = kProgramName;
        flow.always_remove_bcc = true;
        // A bare name gets the account's domain, else that of the sender,
        // else (a bare -f) that of the account's sender.
        std::string sender = MailboxOf(cl.fields.from);
        for (const AccountSetting& s : settings)
            if (s.key == "from" && sender.find('@') == std::string::npos) sender = MailboxOf(s.value);
        const std::size_t at = sender.rfind('@');
        if (cl.domain)
            flow.local_domain = *cl.domain;
        else if (at != std::string::npos)
            flow.local_domain = sender.substr(at + 1);
        // "-f root", as cron and mailx may write it.
        if (flow.local_domain && MailboxOf(cl.fields.from).find('@') == std::string::npos &&
            !MailboxOf(cl.fields.from).empty())
            cl.fields.from = MailboxOf(cl.fields.from) + "@" + *flow.local_domain;
        for (const std::string& recipient : given.recipients) {
            // Each operand is one address list ("a@x, b@y" as some callers pass).
            for (const mime::EmailAddress& address : mime::ParseHeaderAddressList(recipient)) {
                std::string mailbox = address.address;
                if (mailbox.find('@') == std::string::npos && flow.local_domain)
                    mailbox += "@" + *flow.local_domain;
                cl.fields.to += (cl.fields.to.empty() ? "" : ", ") + ("<" + mailbox + ">");
            }
        }
        return RunCommandLine(cl, flow);
    } catch (const std::exception& e) {
        return FailProgram(kProgramName, e);
    }
}

}  // namespace smtpclt::cli
