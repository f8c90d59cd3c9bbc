#include "cli/CommandLine.h"

#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <utility>

#include "app/ComposeRules.h"
#include "cli/AccountsFile.h"
#include "cli/ReadAll.h"
#include "cli/UsageError.h"
#include "mime/EmailAddress.h"
#include "mime/MessageField.h"
#include "mime/MessageId.h"
#include "net/Resolver.h"
#include "platform/IntConvert.h"
#include "platform/TextUtils.h"

namespace smtpclt::cli {

using app::SendRequest;
using mime::MessagePriority;
using platform::ConversionError;
using platform::StrToInt;
using smtp::AuthMechanism;
using smtp::Security;

namespace {

// Milliseconds.
constexpr int kDefaultConnectTimeout = 10000;
constexpr int kDefaultReadTimeout = 60000;
// A day: long enough for any prompt a password command may show.
constexpr int kLongestSecretTimeout = 86400;
const char* const kListJoin = ", ";

const char kUsage[] =
    "Usage: smtpclt-send [OPTION]...\n"
    "Send one mail message through an SMTP server.\n"
    "\n"
    "  -s, --server HOST        SMTP server (required unless --dry-run or an account\n"
    "                           gives it)\n"
    "  -p, --port PORT          default 25; 587 with --tls starttls, 465 with --tls implicit\n"
    "      --tls none|starttls|implicit  encryption: none (default); STARTTLS after\n"
    "                           the greeting (the server must offer it); or TLS from\n"
    "                           the connect on (port 465). The server's certificate\n"
    "                           and name are checked against the system's trusted\n"
    "                           authorities\n"
    "      --cafile FILE        also trust the authorities in FILE (PEM)\n"
    "      --insecure           do not check the server's certificate (warns each time)\n"
    "      --helo NAME          EHLO/HELO name (default: the local host name)\n"
    "  -u, --user NAME          log in (see --auth); the password comes from\n"
    "                           --password-file or --password-command, else the\n"
    "                           account's password_command, else the environment\n"
    "                           variable SMTPCLT_PASSWORD, else a prompt without echo\n"
    "                           when stdin is a terminal\n"
    "      --password-file FILE the password, on the first line of FILE\n"
    "      --password-command CMD  the password: the first line of what CMD prints,\n"
    "                           run with /bin/sh -c (e.g. 'pass show mail/work'); a\n"
    "                           failing command, no output or a first line over 4096\n"
    "                           bytes ends with exit status 77\n"
    "      --auth auto|plain|login|xoauth2  login mechanism; auto (default): XOAUTH2\n"
    "                           when a token is given, else PLAIN when the server\n"
    "                           offers it, else LOGIN when offered, else no login.\n"
    "                           A mechanism named here must be offered\n"
    "      --oauth-token-file FILE  OAuth 2.0 bearer token for XOAUTH2, on the first\n"
    "                           line of FILE; else the environment variable\n"
    "                           SMTPCLT_OAUTH_TOKEN, but only when no password source\n"
    "                           is named (SMTPCLT_PASSWORD included) or --auth is\n"
    "                           xoauth2. Never taken from the command line\n"
    "      --oauth-token-command CMD  the token: the first line of what CMD prints\n"
    "      --secret-timeout SECONDS  the longest a password or token command may\n"
    "                           run, default 60; then its process group is killed\n"
    "                           and the program ends with exit status 77\n"
    "      --account NAME       server settings from [account NAME] of the accounts file\n"
    "                           (without it: the file's 'default = NAME'); options on\n"
    "                           the command line win. Its password_command comes before\n"
    "                           SMTPCLT_PASSWORD. The file must be yours and writable\n"
    "                           by you alone; with a password or token command, mode\n"
    "                           600. Files of passwords, tokens and accounts must be\n"
    "                           regular files of at most 64 KiB\n"
    "      --config FILE        the accounts file (default\n"
    "                           $XDG_CONFIG_HOME/smtpclt/accounts.conf, else\n"
    "                           ~/.config/smtpclt/accounts.conf)\n"
    "  -f, --from ADDRESS       sender, parsed as one address\n"
    "      --from-name NAME     display name of the sender (replaces the parsed name)\n"
    "  -t, --to LIST            recipients (repeatable)\n"
    "  -c, --cc LIST            copy recipients (repeatable)\n"
    "  -b, --bcc LIST           blind copy recipients, envelope only (repeatable)\n"
    "  -r, --reply-to LIST      Reply-To addresses\n"
    "  -S, --subject TEXT       subject\n"
    "  -a, --attach FILE        attach a file (repeatable)\n"
    "      --html               the body is text/html (default text/plain)\n"
    "      --body TEXT          the body text\n"
    "      --body-file FILE     the body from FILE ('-' is stdin); with neither,\n"
    "                           the body is read from stdin when it is not a terminal\n"
    "      --encoding mime|uue|xxe  attachment layout, default mime\n"
    "      --priority 1..5      X-Priority, default 3\n"
    "  -H, --header 'NAME: VALUE'  add a header field (repeatable). Date, From,\n"
    "                           Sender, Reply-To, To, Cc, Subject, Message-ID,\n"
    "                           In-Reply-To and References replace the generated\n"
    "                           field (the envelope follows From, To and Cc); Bcc,\n"
    "                           MIME-Version and Content-* are refused\n"
    "      --header-file FILE   add the fields of a header block (folded lines allowed)\n"
    "      --message-id ID      the Message-ID, <unique@domain> (default: a new one)\n"
    "      --in-reply-to ID     In-Reply-To: the Message-ID of the message answered\n"
    "      --references 'ID ...'  References: the Message-IDs of the thread\n"
    "      --timeout MS         connect time-out, default 10000\n"
    "      --read-timeout MS    longest wait for the server, default 60000 (0: none)\n"
    "      --raw [FILE|-]       send a prepared message (RFC 5322 text) from FILE or\n"
    "                           stdin as it stands: line ends become CR LF and the\n"
    "                           dot rule applies; a missing Date, Message-ID or From\n"
    "                           (from -f) is added at the top; nothing else changes.\n"
    "                           The envelope comes from -f, -t, -c, -b and the\n"
    "                           addresses after the options (as sendmail: '--' ends\n"
    "                           the options, -i and -oi are ignored), each once\n"
    "      --raw-as-is          with --raw: add no field, send the bytes as given\n"
    "      --envelope-from-headers  with --raw: the sender from Sender or From unless\n"
    "                           -f is given, the recipients also from To, Cc and Bcc;\n"
    "                           the Bcc and Resent-Bcc fields are removed from what\n"
    "                           is sent\n"
    "      --dry-run            no network: print the message as it would follow DATA\n"
    "                           to a server that offers no extension (8-bit text as\n"
    "                           quoted-printable, also in the uue and xxe layouts)\n"
    "      --check              connect, take up TLS and log in as a send would, print\n"
    "                           what the server offers and QUIT; nothing is sent and\n"
    "                           -f, -t are not needed. One 'Name: value' line each:\n"
    "                           Greeting, Address, Port, TLS ('none' or protocol and\n"
    "                           cipher), Certificate subject, Certificate issuer,\n"
    "                           Certificate expires (UTC), STARTTLS, AUTH (mechanisms\n"
    "                           or 'none'), SIZE (limit, 'no limit' or 'not offered'),\n"
    "                           8BITMIME, SMTPUTF8, PIPELINING, CHUNKING (yes/no),\n"
    "                           and last, after a login that succeeded, Login\n"
    "                           ('PLAIN as NAME' or 'none')\n"
    "      --trace              the SMTP dialogue on stderr (login lines hidden)\n"
    "  -h, --help               this text\n"
    "      --version            the program's version\n"
    "\n"
    "A value is never one of these options ('-t -f' is refused); to mean such a\n"
    "text, write it as --to=-f. Every address needs a domain, except postmaster.\n"
    "\n"
    "Exit status: 0 sent (with --check: connected and logged in); 64 usage error or\n"
    "malformed address; 66 a file cannot be opened; 68 host not found; 69 connection\n"
    "refused, timed out or unavailable;\n"
    "75 the server's 4xx reply; 76 the server's 5xx reply, a protocol or TLS error,\n"
    "or a login mechanism the server does not offer;\n"
    "77 login refused, or a password or token command failed, printed nothing or\n"
    "did not end in time;\n"
    "78 the accounts file cannot be used; 74 any other input/output error.\n";

// SMTPCLT_VERSION comes from the CMake project version.
const char kVersion[] = "smtpclt-send " SMTPCLT_VERSION "\n";

// A whole number of an option, within [low, high].
int NumberOf(const std::string& option, const std::string& value, int low, int high) {
    int n;
    try {
        n = StrToInt(value);
    } catch (const ConversionError& e) {
        throw UsageError(option + ": " + e.Message());
    }
    if (n < low || n > high)
        throw UsageError(option + ": " + value + " is not between " + std::to_string(low) + " and " +
                         std::to_string(high));
    return n;
}

// The host of --server: a name, an IPv4 address, or an IPv6 address, also in
// the brackets of RFC 3986 section 3.2.2 ("[::1]"), which are dropped here.
std::string ServerHost(const std::string& option, const std::string& value) {
    if (value.empty() || value.front() != '[') return value;
    const std::string bare = net::Resolver::BareHost(value);
    if (bare.find_first_of("[]") != std::string::npos || bare.find(':') == std::string::npos ||
        !net::Resolver::IsAddressLiteral(bare))
        throw UsageError(option + ": '" + value + "' is not an IPv6 address in brackets");
    return bare;
}

// One header field of an option; its faults are usage errors.
mime::MessageField FieldOf(const std::string& option, const std::string& text) {
    try {
        return mime::ParseMessageField(text);
    } catch (const mime::MessageFieldError& e) {
        throw UsageError(option + ": " + e.Message());
    }
}

// The fields of a --header-file.
std::vector<std::string> SplitFields(const std::string& option, const std::string& block) {
    try {
        return mime::SplitHeaderBlock(block);
    } catch (const mime::MessageFieldError& e) {
        throw UsageError(option + ": " + e.Message());
    }
}

void Append(std::string& list, const std::string& text) {
    if (!list.empty()) list += kListJoin;
    list += text;
}

}  // namespace

std::string UsageText() { return kUsage; }
std::string VersionText() { return kVersion; }

namespace {

// Options that shape a message of the program's own; a prepared message (--raw)
// goes as it stands, so they cannot be used with it.
const std::set<std::string> kMessageOptions = {"-S",         "--subject", "-a",          "--attach",
                                               "--html",     "--body",    "--body-file", "--encoding",
                                               "--priority", "-r",        "--reply-to",  "--from-name"};
// The header field options, which also shape the message.
const std::set<std::string> kFieldOptions = {"-H",           "--header",      "--header-file",
                                             "--message-id", "--in-reply-to", "--references"};

// The option of each accounts file key that takes a plain value.
const std::map<std::string, std::string> kAccountOptions = {
    {"host", "--server"}, {"port", "--port"},
    {"tls", "--tls"},     {"cafile", "--cafile"},
    {"user", "--user"},   {"auth", "--auth"},
    {"from", "--from"},   {"from_name", "--from-name"},
    {"helo", "--helo"},   {"secret_timeout", "--secret-timeout"}};
// The accounts file key that may repeat, and its option.
const char* const kHeaderKey = "header";
const char* const kHeaderOption = "--header";

// One pass over a list of arguments into a command line.
class Parser {
public:
    Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    void Apply(const std::vector<std::string>& args);
    // The checks that need the whole command line.
    CommandLine Finish();

    CommandLine cl;
    std::vector<std::string> operands;         // arguments that are no option
    std::vector<std::string> message_options;  // kMessageOptions given

private:
    using Setter = std::function<void(const std::string& option, const std::string& value)>;
    bool IsOptionWord(const std::string& text) const {
        return valued_.count(text) > 0 || flags_.count(text) > 0 || text == "--raw";
    }
    SendRequest& f_ = cl.fields;
    bool server_given_ = false;
    bool operands_only_ = false;    // after "--"
    bool raw_as_is_given_ = false;  // --raw-as-is itself; an account's raw_complete = off is not checked
    std::optional<std::string> body_;
    // Options that take a value, by every name they go by.
    std::map<std::string, Setter> valued_;
    std::map<std::string, bool*> flags_;
};

Parser::Parser() {
    f_.port = app::UsualPort(Security::kNone);
    f_.from_name.reset();
    f_.connect_timeout = kDefaultConnectTimeout;
    f_.read_timeout = kDefaultReadTimeout;
    // Options that take a value, by every name they go by.
    valued_ = [&] {
        std::map<std::string, Setter> m;
        auto add = [&m](std::initializer_list<const char*> names, Setter set) {
            for (const char* n : names) m[n] = set;
        };
        add({"-s", "--server"}, [&](auto& o, auto& v) { f_.host = ServerHost(o, v), server_given_ = true; });
        add({"-p", "--port"},
            [&](auto& o, auto& v) { NumberOf(o, v, 1, 65535), f_.port = v, cl.port_given = true; });
        add({"--tls"}, [&](auto& o, auto& v) {
            static const std::map<std::string, Security> kModes = {{"none", Security::kNone},
                                                                   {"starttls", Security::kStartTls},
                                                                   {"implicit", Security::kImplicitTls}};
            auto it = kModes.find(v);
            if (it == kModes.end())
                throw UsageError(o + ": '" + v + "' is not one of none, starttls, implicit");
            f_.security = it->second;
        });
        add({"--cafile"}, [&](auto&, auto& v) { f_.ca_file = v; });
        add({"--helo"}, [&](auto&, auto& v) { f_.helo_name = v; });
        add({"-u", "--user"}, [&](auto&, auto& v) { f_.username = v; });
        add({"--password-file"}, [&](auto&, auto& v) { cl.password_file = v; });
        add({"--password-command"}, [&](auto&, auto& v) { cl.password_command = v; });
        add({"--oauth-token-command"}, [&](auto&, auto& v) { cl.oauth_token_command = v; });
        add({"--config"}, [&](auto&, auto& v) { cl.config_file = v; });
        add({"--account"}, [&](auto&, auto& v) { cl.account = v; });
        add({"--oauth-token-file"}, [&](auto&, auto& v) { cl.oauth_token_file = v; });
        add({"--auth"}, [&](auto& o, auto& v) {
            static const std::map<std::string, AuthMechanism> kMechanisms = {
                {"auto", AuthMechanism::kAuto},
                {"plain", AuthMechanism::kPlain},
                {"login", AuthMechanism::kLogin},
                {"xoauth2", AuthMechanism::kXOAuth2}};
            auto it = kMechanisms.find(v);
            if (it == kMechanisms.end())
                throw UsageError(o + ": '" + v + "' is not one of auto, plain, login, xoauth2");
            f_.auth = it->second;
        });
        add({"-f", "--from"}, [&](auto&, auto& v) { f_.from = v; });
        add({"--from-name"}, [&](auto&, auto& v) { f_.from_name = v; });
        add({"-t", "--to"}, [&](auto&, auto& v) { Append(f_.to, v); });
        add({"-c", "--cc"}, [&](auto&, auto& v) { Append(f_.cc, v); });
        add({"-b", "--bcc"}, [&](auto&, auto& v) { Append(f_.bcc, v); });
        add({"-r", "--reply-to"}, [&](auto&, auto& v) { Append(f_.reply_to, v); });
        add({"-S", "--subject"}, [&](auto&, auto& v) { f_.subject = v; });
        add({"-a", "--attach"}, [&](auto&, auto& v) { f_.attachments.push_back(v); });
        add({"-H", "--header"}, [&](auto& o, auto& v) { f_.header_fields.push_back(FieldOf(o, v)); });
        add({"--header-file"}, [&](auto& o, auto& v) {
            for (const std::string& field : SplitFields(o, ReadFile(v)))
                f_.header_fields.push_back(FieldOf(o, field));
        });
        // Shorthands of the fields, checked as those are.
        add({"--message-id"}, [&](auto& o, auto& v) {
            f_.header_fields.push_back(FieldOf(o, std::string("Message-ID: ") + v));
        });
        add({"--in-reply-to"}, [&](auto& o, auto& v) {
            f_.header_fields.push_back(FieldOf(o, std::string("In-Reply-To: ") + v));
        });
        add({"--references"}, [&](auto& o, auto& v) {
            f_.header_fields.push_back(FieldOf(o, std::string("References: ") + v));
        });
        add({"--body"}, [&](auto& o, auto& v) {
            if (body_) throw UsageError(o + " given twice");
            body_ = v;
        });
        add({"--body-file"}, [&](auto& o, auto& v) {
            if (cl.body_file) throw UsageError(o + " given twice");
            cl.body_file = v;
        });
        add({"--encoding"}, [&](auto& o, auto& v) {
            static const std::map<std::string, mime::AttachmentLayout> kLayouts = {
                {"mime", mime::AttachmentLayout::kMime},
                {"uue", mime::AttachmentLayout::kUu},
                {"xxe", mime::AttachmentLayout::kXx}};
            auto it = kLayouts.find(v);
            if (it == kLayouts.end()) throw UsageError(o + ": '" + v + "' is not one of mime, uue, xxe");
            f_.attachment_layout = it->second;
        });
        add({"--priority"},
            [&](auto& o, auto& v) { f_.priority = static_cast<MessagePriority>(NumberOf(o, v, 1, 5) - 1); });
        add({"--timeout"}, [&](auto& o, auto& v) { f_.connect_timeout = NumberOf(o, v, 0, INT32_MAX); });
        add({"--read-timeout"}, [&](auto& o, auto& v) { f_.read_timeout = NumberOf(o, v, 0, INT32_MAX); });
        add({"--secret-timeout"}, [&](auto& o, auto& v) {
            cl.secret_timeout = std::chrono::seconds(NumberOf(o, v, 1, kLongestSecretTimeout));
        });
        return m;
    }();
    flags_ = {
        {"--html", &f_.html},
        {"--dry-run", &cl.dry_run},
        {"--trace", &cl.trace},
        {"--check", &cl.check},
        {"--insecure", &cl.insecure},
        {"-h", &cl.help},
        {"--envelope-from-headers", &cl.envelope_from_headers},
        {"--raw-as-is", &raw_as_is_given_},
        {"--help", &cl.help},
        {"--version", &cl.version},
    };
}

void Parser::Apply(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string option = args[i];
        if (operands_only_) {
            operands.push_back(option);
            continue;
        }
        // What sendmail's callers (git, mutt) pass: "--" before the
        // recipients, and -i/-oi (a lone "." does not end the message),
        // which holds here anyway.
        if (option == "--") {
            operands_only_ = true;
            continue;
        }
        if (option == "-i" || option == "-oi") continue;
        if (option == "--raw" || option.rfind("--raw=", 0) == 0) {
            // The file is optional: the next argument is it when it is "-"
            // or no option.
            if (option.size() > 5) {
                cl.raw = option.substr(6);
            } else if (i + 1 < args.size() && (args[i + 1] == "-" || args[i + 1].rfind('-', 0) != 0)) {
                cl.raw = args[++i];
            } else {
                cl.raw = "-";
            }
            if (cl.raw->empty()) throw UsageError("--raw: empty file name");
            continue;
        }
        std::optional<std::string> value;
        if (option.rfind("--", 0) == 0) {
            const std::size_t eq = option.find('=');
            if (eq != std::string::npos) {
                value = option.substr(eq + 1);
                option.resize(eq);
            }
        } else if (option.size() > 2 && option[0] == '-') {
            value = option.substr(2);  // -sHOST
            option.resize(2);
        }
        if (auto flag = flags_.find(option); flag != flags_.end()) {
            if (value) throw UsageError(option + " takes no value");
            if (kMessageOptions.count(option) || kFieldOptions.count(option))
                message_options.push_back(option);
            *flag->second = true;
            continue;
        }
        auto setter = valued_.find(option);
        if (setter == valued_.end()) {
            if (option == "--password")
                throw UsageError(
                    "a password is never taken from the command line; use SMTPCLT_PASSWORD or "
                    "--password-file");
            if (option == "--oauth-token" || option == "--token")
                throw UsageError(
                    "a token is never taken from the command line; use SMTPCLT_OAUTH_TOKEN or "
                    "--oauth-token-file");
            if (option.empty() || option[0] != '-') {
                operands.push_back(args[i]);
                continue;
            }
            throw UsageError("unknown option " + option);
        }
        if (!value) {
            if (i + 1 >= args.size()) throw UsageError(option + " needs a value");
            value = args[++i];
            // "-t -f" is a forgotten value, not the address "-f"; the
            // "--option=VALUE" form still passes such a text on purpose.
            if (IsOptionWord(*value))
                throw UsageError(option + " needs a value, but the next argument is the option " + *value);
        }
        if (kMessageOptions.count(option) || kFieldOptions.count(option)) message_options.push_back(option);
        setter->second(option, *value);
    }
}

CommandLine Parser::Finish() {
    if (cl.help || cl.version) return std::move(cl);
    if (body_ && cl.body_file) throw UsageError("--body and --body-file cannot be used together");
    if (body_) {
        f_.body = *body_;
        cl.body_given = true;
    }
    if (cl.check && cl.dry_run) throw UsageError("--check and --dry-run cannot be used together");
    if (!server_given_ && !cl.dry_run) throw UsageError("no server given (--server)");
    if (f_.security == Security::kNone && (cl.insecure || !f_.ca_file.empty()))
        throw UsageError(std::string(cl.insecure ? "--insecure" : "--cafile") +
                         " needs --tls starttls or --tls implicit");
    const char* token_option = cl.oauth_token_file      ? "--oauth-token-file"
                               : cl.oauth_token_command ? "--oauth-token-command"
                                                        : nullptr;
    if (f_.username.empty() && (token_option || f_.auth != AuthMechanism::kAuto))
        throw UsageError(std::string(token_option ? token_option : "--auth") + " needs --user");
    if (token_option && (f_.auth == AuthMechanism::kPlain || f_.auth == AuthMechanism::kLogin))
        throw UsageError(std::string(token_option) + " needs --auth xoauth2 or auto");
    f_.verify_certificate = !cl.insecure;
    if (!cl.port_given) f_.port = app::UsualPort(f_.security);
    if (cl.raw) {
        if (raw_as_is_given_) cl.raw_as_is = true;
        if (!message_options.empty())
            throw UsageError("--raw sends the message as it stands; " + message_options.front() +
                             " cannot be used with it");
        if (cl.check) throw UsageError("--check and --raw cannot be used together");
        // As sendmail: the addresses after the options are recipients.
        for (const std::string& operand : operands) Append(f_.to, operand);
    } else {
        if (!operands.empty()) throw UsageError("unexpected argument '" + operands.front() + "'");
        if (cl.envelope_from_headers) throw UsageError("--envelope-from-headers needs --raw");
        if (raw_as_is_given_) throw UsageError("--raw-as-is needs --raw");
    }
    if (cl.password_file && cl.password_command)
        throw UsageError("--password-file and --password-command cannot be used together");
    if (cl.oauth_token_file && cl.oauth_token_command)
        throw UsageError("--oauth-token-file and --oauth-token-command cannot be used together");
    return std::move(cl);
}

// The account the command line names, or the file's default; none when
// neither --config nor --account is given and the usual file is absent.
std::optional<std::pair<AccountsFile, std::string>> ChosenAccount(const CommandLine& given) {
    std::string path = given.config_file.value_or(AccountsFile::DefaultPath());
    if (!given.config_file && !given.account && ::access(path.c_str(), F_OK) != 0) return std::nullopt;
    AccountsFile file = AccountsFile::Load(path);
    std::string name = given.account.value_or(file.default_account());
    if (name.empty()) return std::nullopt;
    file.Account(name);  // raises when there is none
    return std::make_pair(std::move(file), name);
}

}  // namespace

void CheckMailAddresses(const app::SendRequest& fields) {
    const app::WrittenFields written = app::WrittenFields::Of(fields);
    std::vector<std::string> addresses;
    for (const std::string* one : {&written.from, &written.sender}) {
        if (one->empty()) continue;
        mime::EmailAddress address;
        address.SetText(*one);
        addresses.push_back(address.address);
    }
    for (const std::string* text : {&written.to, &written.cc, &fields.bcc, &written.reply_to}) {
        for (const mime::EmailAddress& item : mime::ParseAddressList(*text))
            addresses.push_back(item.address);
    }
    for (const std::string& address : addresses) {
        const std::size_t at = address.rfind('@');
        if (at != std::string::npos && at > 0 && at + 1 < address.size()) continue;
        // RFC 5321 section 4.1.1.3: only postmaster may go without a domain.
        if (at == std::string::npos && platform::SameText(address, "postmaster")) continue;
        throw UsageError("address '" + address + "' has no domain (write user@example.com)");
    }
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    // A first pass finds --config and --account; the account's settings then
    // go in before the command line's, so the command line wins.
    Parser first;
    first.Apply(args);
    if (first.cl.help || first.cl.version) return first.Finish();
    const auto account = ChosenAccount(first.cl);

    Parser parser;
    if (account) {
        const AccountsFile& file = account->first;
        for (const AccountSetting& setting : file.Account(account->second)) {
            const std::string label = file.path() + ":" + std::to_string(setting.line) + ": " + setting.key;
            if (setting.key == "password_command") {
                parser.cl.account_password_command = SecretSetting{setting.value, label};
                continue;
            }
            if (setting.key == "oauth_token_command") {
                parser.cl.account_oauth_token_command = SecretSetting{setting.value, label};
                continue;
            }
            if (setting.key == "domain") {
                parser.cl.domain = setting.value;
                continue;
            }
            if (setting.key == "raw_complete") {
                if (setting.value != "on" && setting.value != "off")
                    throw AccountsError(label + ": '" + setting.value + "' is not one of on, off");
                parser.cl.raw_as_is = setting.value == "off";
                continue;
            }
            try {
                // One argument: a value that looks like an option is still the value.
                const std::string option =
                    setting.key == kHeaderKey ? kHeaderOption : kAccountOptions.at(setting.key);
                parser.Apply({option + "=" + setting.value});
            } catch (const UsageError& e) {
                throw AccountsError(file.path() + ":" + std::to_string(setting.line) + ": " + e.Message());
            }
        }
    }
    parser.Apply(args);
    return parser.Finish();
}

}  // namespace smtpclt::cli
