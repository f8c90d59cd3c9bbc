/*
 * Turns the argument list of smtpclt-send, together with the settings of a chosen account, into a
 * CommandLine and its SendRequest. One table of option rows feeds getopt_long, the --help text,
 * the list of accounts file keys, and the sorting of options into sending, recipient and message
 * options that the --raw and --batch checks use. ParseCommandLine runs a first Parser over the
 * arguments only to learn --config, --account, --help and --version. A fresh Parser then applies
 * each account setting as a made-up argument and then the real arguments again, so a value typed
 * later overwrites one the account gave. Parser::Finish and FinishHtml check the whole
 * combination, GetoptPass resets getopt's global state around every Apply, and CheckMailAddresses
 * separately requires a domain on each address of a request.
 */
#include "cli/CommandLine.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include "app/AccountLog.h"
#include "app/ComposeRules.h"
#include "cli/AccountsFile.h"
#include "cli/ReadAll.h"
#include "cli/UsageError.h"
#include "mime/EmailAddress.h"
#include "mime/MessageField.h"
#include "mime/MessageId.h"
#include "net/ProxyUrl.h"
#include "net/PublicKeyPin.h"
#include "net/Resolver.h"
#include "platform/IntConvert.h"
#include "platform/TextUtils.h"
#include "smtp/Ports.h"

namespace smtpclt::cli {

using app::SendRequest;
using mime::MessagePriority;
using platform::ConversionError;
using platform::StrToInt;
using smtp::AuthMechanism;
using smtp::Security;

namespace {

// Defaults that the Parser constructor puts into the request. --timeout and --read-timeout replace
// them, and there a 0 becomes an empty optional, which stands for no limit.
constexpr std::chrono::milliseconds kDefaultConnectTimeout{10000};
constexpr std::chrono::milliseconds kDefaultReadTimeout{60000};

// A time-out as the options give it: milliseconds, 0 for no limit.
std::optional<std::chrono::milliseconds> Milliseconds(int count) {
    // NumberOf hands this only 0 to INT32_MAX, so no negative count reaches it. For example,
    // "--read-timeout 0" gives nullopt and "2500" gives 2500 ms.
    if (count == 0) return std::nullopt;
    return std::chrono::milliseconds(count);
}

// A day: long enough for any prompt a password command may show.
constexpr int kLongestSecretTimeout = 86400;
// The separator Append puts between repeated list values, so "-t a@x -t b@y" leaves the To list as
// "a@x, b@y".
const char* const kListJoin = ", ";

// The lines of --help before and after the options.
const char kUsageHead[] =
    "Usage: smtpclt-send [OPTION]...\n"
    "  or:  smtpclt-send --batch [OPTION]... PATH...\n"
    "Send one mail message, or a batch of written ones, through an SMTP server.\n"
    "\n";
// UsageText appends this after the option lines it builds from kOptions.
const char kUsageTail[] =
    "\n"
    "A value is never one of these options ('-t -f' is refused); to mean such a\n"
    "text, write it as --to=-f. Every address needs a domain, except postmaster.\n"
    "\n"
    "Exit status: 0 sent (with --check: connected and logged in); 64 usage error or\n"
    "malformed address; 66 a file cannot be opened; 68 host not found; 69 connection\n"
    "refused, timed out or unavailable, or the proxy failed;\n"
    "75 the server's 4xx reply; 76 the server's 5xx reply, a protocol or TLS error,\n"
    "or a login mechanism the server does not offer;\n"
    "77 login refused, or a password or token command failed, printed nothing or\n"
    "did not end in time;\n"
    "78 the accounts file cannot be used; 74 any other input/output error.\n";
// The column where the text of an option starts in --help.
constexpr std::size_t kHelpColumn = 27;

// SMTPCLT_VERSION comes from the CMake project version.
const char kVersion[] = "smtpclt-send " SMTPCLT_VERSION "\n";

// A whole number of an option, within [low, high].
int NumberOf(const std::string& option, const std::string& value, int low, int high) {
    // StrToInt's conversion error is rethrown as a usage error with the option as typed in front.
    // For example, ("-p", "70000", 1, 65535) converts fine but fails the range check with "-p:
    // 70000 is not between 1 and 65535".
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

// A time of an option in seconds, a fraction allowed ("0.05"), to the
// nearest millisecond.
std::chrono::milliseconds SecondsOf(const std::string& option, const std::string& value) {
    constexpr std::size_t kMostDigits = 9;  // up to 999999999 seconds: no overflow below
    // Only the first '.' splits the value. A second '.' lands in the fraction and fails the digit
    // test, as does a sign or a blank anywhere.
    const std::size_t point = value.find('.');
    std::string whole = value.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : value.substr(point + 1);
    const auto digits = [](const std::string& text) {
        return text.find_first_not_of("0123456789") == std::string::npos;
    };
    // An empty value, or a lone ".", has neither part and is refused. "5." and ".5" each have one
    // part and pass.
    if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction))
        throw UsageError(option + ": '" + value + "' is not a number of seconds, 0 or more (e.g. 2 or 0.5)");
    // Leading zeros are dropped before the length check, so "0000000001" counts as one digit. An
    // all-zero part has no other character, so find gives npos, min clamps it to the size, and the
    // part becomes empty, which reads as 0.
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    // For example, 1000000000 seconds has ten digits and is refused. Nine digits times 1000 still
    // fits in std::int64_t.
    if (whole.size() > kMostDigits)
        throw UsageError(option + ": " + value + " is more than 999999999 seconds");
    std::int64_t ms = whole.empty() ? 0 : std::stoll(whole) * 1000;
    // Pads the fraction to at least four digits and keeps the first four: three for milliseconds
    // and one for rounding. Digits past the fourth are ignored.
    const std::string thousandths = (fraction + "0000").substr(0, 4);
    // Rounds half up on the fourth digit. "0.0505" gives an empty whole part (0) and thousandths
    // "0505", so 50 + 1 = 51 ms. "2" gives "0000" and 2000 ms; ".5" gives "5000" and 500 ms.
    ms += std::stoll(thousandths.substr(0, 3)) + (thousandths[3] >= '5' ? 1 : 0);
    return std::chrono::milliseconds(ms);
}

// One of the words of smtp/Dsn.h; its faults are usage errors.
template <class Parse>
auto DsnWordOf(const std::string& option, const std::string& value, Parse parse) {
    // parse signals a bad word with std::invalid_argument, whose text is kept after the option as
    // typed. The return type is whatever parse returns.
    try {
        return parse(value);
    } catch (const std::invalid_argument& e) {
        throw UsageError(option + ": " + e.what());
    }
}

// ENVID: RFC 3461 section 4.4 wants printable US-ASCII, blanks included.
std::string EnvelopeIdOf(const std::string& option, const std::string& value) {
    // Each char must lie between ' ' and '~'. A byte beyond ASCII is refused whether char is
    // signed (it reads as negative, below ' ') or unsigned (it reads above '~').
    if (value.empty()) throw UsageError(option + ": empty identifier");
    for (const char c : value)
        if (c < ' ' || c > '~') throw UsageError(option + ": only printable ASCII may be used");
    return value;
}

// The host of --server: a name, an IPv4 address, or an IPv6 address, also in
// the brackets of RFC 3986 section 3.2.2 ("[::1]"), which are dropped here.
std::string ServerHost(const std::string& option, const std::string& value) {
    // An empty result from app::ServerHost becomes a usage error quoting the value; otherwise the
    // host comes back as ServerHost gives it.
    std::optional<std::string> host = app::ServerHost(value);
    if (!host) throw UsageError(option + ": '" + value + "' is not an IPv6 address in brackets");
    return *host;
}

// One header field of an option; its faults are usage errors.
mime::MessageField FieldOf(const std::string& option, const std::string& text) {
    // The parse error's own message follows the option as typed, so -H and the shorthands such as
    // --message-id name themselves in the same kind of error.
    try {
        return mime::ParseMessageField(text);
    } catch (const mime::MessageFieldError& e) {
        throw UsageError(option + ": " + e.Message());
    }
}

// The fields of a --header-file.
std::vector<std::string> SplitFields(const std::string& option, const std::string& block) {
    // SplitHeaderBlock's faults are reported under the option; each piece it returns is then
    // parsed by FieldOf on its own.
    try {
        return mime::SplitHeaderBlock(block);
    } catch (const mime::MessageFieldError& e) {
        throw UsageError(option + ": " + e.Message());
    }
}

// An image of --inline, FILE or FILE=ID. A file name may hold '=' itself:
// an argument that names an existing file is that file; else the text after
// the last '=' is the Content-ID, unless it holds a '/' (then it is part of a
// path, and the whole a file that is missing).
app::InlineRequest InlineRequestOf(const std::string& option, const std::string& value) {
    // "logo.png=hdr" that does not exist gives file "logo.png" and ID "hdr". "dir=x/pic.png" stays
    // whole as the file because a '/' follows the last '='. "pic.png" with no '=' has no ID.
    if (value.empty()) throw UsageError(option + ": empty file name");
    const std::size_t equals = value.rfind('=');
    // A name holding a NUL is never checked with access, since c_str would cut it short there and
    // test a different name.
    const bool exists = value.find('\0') == std::string::npos && ::access(value.c_str(), F_OK) == 0;
    if (exists || equals == std::string::npos || value.find('/', equals) != std::string::npos)
        return {value, std::nullopt};
    // Reached only for a missing file whose last '=' starts the text, as in "=hdr".
    if (equals == 0) throw UsageError(option + ": '" + value + "' names no file before its '='");
    if (equals + 1 == value.size())
        throw UsageError(option + ": '" + value + "' has no Content-ID after its '='");
    // The file is everything before the last '=', so a missing "a=b=c" names file "a=b" with ID
    // "c".
    return {value.substr(0, equals), value.substr(equals + 1)};
}

// Joins repeated list options; an empty list gets no leading separator.
void Append(std::string& list, const std::string& text) {
    if (!list.empty()) list += kListJoin;
    list += text;
}

// One pass over a list of arguments into a command line. The setters of the
// option table write to its public members.
class Parser {
public:
    // Starts the request from the defaults below. Apply may then run several times on the same
    // Parser before its one Finish.
    Parser();
    // Copying is deleted because fields is a reference into cl: a copy would keep referring to the
    // original's request.
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Hands every option to its row's setter in argument order and collects the operands. Throws
    // UsageError at the first argument it refuses.
    void Apply(const std::vector<std::string>& args);
    // The checks of an HTML part and its images, which fill the request.
    void FinishHtml();
    // The checks that need the whole command line.
    CommandLine Finish();

    CommandLine cl;
    SendRequest& fields = cl.fields;
    // Filled by getopt_long's code 1 (an argument that is no option, handed back in place) and by
    // everything after "--".
    std::vector<std::string> operands;         // arguments that are no option
    // Recorded in every pass, account settings included. With --raw, Finish refuses the first of
    // them by this name.
    std::vector<std::string> message_options;  // options given that shape the message, as typed
    // Those of the command line that a batch of written messages goes without.
    std::vector<std::string> batch_refused;
    // While true, the command line's pins are not cleared and nothing goes into batch_refused.
    bool account_pass = false;  // the account's settings are being applied
    bool lone_dash = false;     // "-" among the operands: stdin, for --batch only
    bool server_given = false;
    bool raw_as_is_given = false;  // --raw-as-is itself; an account's raw_complete = off is not checked
    // Kept apart and joined to the proxy only in Finish, after every --proxy has been applied, so
    // the order of --proxy and --proxy-user does not matter.
    std::optional<net::ProxyCredentials> proxy_user;  // --proxy-user: replaces the login of --proxy
    // --pin on the command line: the account's pins no longer count.
    bool pins_given = false;
    // Held here instead of in fields so that a second --body is caught and Finish can refuse
    // --body together with --body-file.
    std::optional<std::string> body;
    // Copied into fields only by FinishHtml, after the conflicts between the HTML options are
    // checked.
    std::optional<std::string> html_body;   // --html-body
    std::vector<std::string> rich_options;  // the options of an HTML part and its images, as typed
};

// The port follows the default for no encryption. Finish recomputes it for the chosen --tls unless
// port_given is set.
Parser::Parser() {
    fields.port = smtp::DefaultPort(Security::kNone);
    // from_name starts empty, so only --from-name or an account's from_name sets it.
    fields.from_name.reset();
    fields.connect_timeout = kDefaultConnectTimeout;
    fields.read_timeout = kDefaultReadTimeout;
}

// What an option takes after its name.
enum class Argument { kNone, kRequired, kOptional };
// What an option sets: the sending; the recipients, which a prepared message
// (--raw) takes and a batch finds in each message; or the message of the
// program's own, which both go without.
enum class Part { kSending, kRecipients, kMessage };

// One option of smtpclt-send: its names, what it takes, its lines of --help,
// the accounts file key that also sets it, and how it sets the command line.
// The parser (through getopt_long), --help, the check of --raw against the
// message options and the accounts file all read this one table.
struct OptionRow {
    const char* long_name;  // without "--"
    char short_name;        // '\0' when there is none
    // Decides the has_arg of getopt_long's long entry, the ':' or '::' after the letter, and
    // whether --help shows the placeholder in brackets.
    Argument argument;
    const char* placeholder;  // the value as --help shows it; nullptr for none
    const char* help;         // the text of --help, '\n' between its lines; nullptr: not listed
    // Apply records kMessage options in message_options. It records every option whose part is not
    // kSending in batch_refused, when typed outside the account pass.
    Part part;
    const char* account_key;  // the accounts file key that gives it, or nullptr
    // The option as typed ("-s" or "--server") and its value ("" for none).
    void (*set)(Parser& p, const std::string& option, const std::string& value);
};

// Each row's place matters. getopt_long returns 256 plus the row's index for a long option, --help
// lists the rows in this order, and the letter and key lookups take the first match. The
// captureless generic lambdas convert to the setter's plain function pointer, their auto
// parameters deduced from it.
const OptionRow kOptions[] = {
    {"server", 's', Argument::kRequired, "HOST",
     "SMTP server (required unless --dry-run or an account\n"
     "gives it)",
     Part::kSending, "host",
     [](Parser& p, auto& o, auto& v) { p.fields.host = ServerHost(o, v), p.server_given = true; }},
    {"port", 'p', Argument::kRequired, "PORT", "default 25; 587 with --tls starttls, 465 with --tls implicit",
     Part::kSending, "port",
     [](Parser& p, auto& o, auto& v) {
         // port_given stops Finish from replacing this port with the default of the chosen --tls.
         p.fields.port = NumberOf(o, v, 1, 65535), p.cl.port_given = true;
     }},
    {"tls", '\0', Argument::kRequired, "none|starttls|implicit",
     "encryption: none (default); STARTTLS after\n"
     "the greeting (the server must offer it); or TLS from\n"
     "the connect on (port 465). The server's certificate\n"
     "and name are checked against the system's trusted\n"
     "authorities",
     Part::kSending, "tls",
     [](Parser& p, auto& o, auto& v) {
         // Built once on first use; any word but these three is refused with the word quoted.
         static const std::map<std::string, Security> kModes = {{"none", Security::kNone},
                                                                {"starttls", Security::kStartTls},
                                                                {"implicit", Security::kImplicitTls}};
         auto it = kModes.find(v);
         if (it == kModes.end()) throw UsageError(o + ": '" + v + "' is not one of none, starttls, implicit");
         p.fields.security = it->second;
     }},
    {"cafile", '\0', Argument::kRequired, "FILE", "also trust the authorities in FILE (PEM)",
     Part::kSending, "cafile", [](Parser& p, auto&, auto& v) { p.fields.ca_file = v; }},
    {"insecure", '\0', Argument::kNone, nullptr, "do not check the server's certificate (warns each time)",
     Part::kSending, nullptr, [](Parser& p, auto&, auto&) { p.cl.insecure = true; }},
    {"cert", '\0', Argument::kRequired, "FILE",
     "show a server that asks for one this client\n"
     "certificate (PEM, its chain after it); the key comes\n"
     "from --key, else from FILE",
     Part::kSending, "tls_cert_file", [](Parser& p, auto&, auto& v) { p.fields.cert_file = v; }},
    {"key", '\0', Argument::kRequired, "FILE",
     "the private key of --cert (PEM); an encrypted key's\n"
     "passphrase comes from --key-password-command, else a\n"
     "prompt when stdin is a terminal. A key that is not the\n"
     "certificate's, a file that cannot be read or a wrong\n"
     "passphrase ends with exit status 64 before connecting",
     Part::kSending, "tls_key_file", [](Parser& p, auto&, auto& v) { p.fields.key_file = v; }},
    {"key-password-command", '\0', Argument::kRequired, "CMD",
     "the key's passphrase: the first line of what\n"
     "CMD prints, run as --password-command runs it",
     Part::kSending, "tls_key_password_command",
     [](Parser& p, auto&, auto& v) { p.cl.key_password_command = v; }},
    {"pin", '\0', Argument::kRequired, "sha256//BASE64",
     "accept only a server whose public key has this pin\n"
     "(the base64 SHA-256 of its SubjectPublicKeyInfo, as\n"
     "--check shows it); repeatable or separated by ';',\n"
     "any one passes. With --insecure the pin alone is\n"
     "checked, not the authority or the name",
     Part::kSending, "tls_pin",
     [](Parser& p, auto& o, auto& v) {
         // The command line's pins replace the account's, never add to them.
         if (!p.account_pass && !p.pins_given) p.fields.pins.clear(), p.pins_given = true;
         // ParseList takes several pins separated by ';' in one value, so "--pin A;B" adds two
         // entries. A format fault becomes a usage error under the option.
         try {
             for (const net::PublicKeyPin& pin : net::PublicKeyPin::ParseList(v)) p.fields.pins.push_back(pin);
         } catch (const net::PinFormatError& e) {
             throw UsageError(o + ": " + e.Message());
         }
     }},
    {"helo", '\0', Argument::kRequired, "NAME", "EHLO/HELO name (default: the local host name)",
     Part::kSending, "helo", [](Parser& p, auto&, auto& v) { p.fields.helo_name = v; }},
    {"user", 'u', Argument::kRequired, "NAME",
     "log in (see --auth); the password comes from\n"
     "--password-file or --password-command, else the\n"
     "account's password_command, else the environment\n"
     "variable SMTPCLT_PASSWORD, else a prompt without echo\n"
     "when stdin is a terminal",
     Part::kSending, "user", [](Parser& p, auto&, auto& v) { p.fields.username = v; }},
    {"password-file", '\0', Argument::kRequired, "FILE", "the password, on the first line of FILE",
     Part::kSending, nullptr, [](Parser& p, auto&, auto& v) { p.cl.password_file = v; }},
    {"password-command", '\0', Argument::kRequired, "CMD",
     "the password: the first line of what CMD prints,\n"
     "run with /bin/sh -c (e.g. 'pass show mail/work'); a\n"
     "failing command, no output or a first line over 4096\n"
     "bytes ends with exit status 77",
     Part::kSending, nullptr, [](Parser& p, auto&, auto& v) { p.cl.password_command = v; }},
    {"auth", '\0', Argument::kRequired, "auto|plain|login|xoauth2|oauthbearer",
     "login mechanism; auto\n"
     "(default): with a token OAUTHBEARER (RFC 7628) when\n"
     "offered, else XOAUTH2; without, PLAIN when the server\n"
     "offers it, else LOGIN when offered, else no login.\n"
     "A mechanism named here must be offered",
     Part::kSending, "auth",
     [](Parser& p, auto& o, auto& v) {
         // An empty result means the word names no mechanism; the message lists the names
         // AuthMechanismNames gives.
         const std::optional<AuthMechanism> mechanism = smtp::AuthMechanismNamed(v);
         if (!mechanism) throw UsageError(o + ": '" + v + "' is not one of " + smtp::AuthMechanismNames());
         p.fields.auth = *mechanism;
     }},
    {"oauth-token-file", '\0', Argument::kRequired, "FILE",
     "OAuth 2.0 bearer token for XOAUTH2, on the first\n"
     "line of FILE; else the environment variable\n"
     "SMTPCLT_OAUTH_TOKEN, but only when no password source\n"
     "is named (SMTPCLT_PASSWORD included) or --auth is\n"
     "xoauth2. Never taken from the command line",
     Part::kSending, nullptr, [](Parser& p, auto&, auto& v) { p.cl.oauth_token_file = v; }},
    {"oauth-token-command", '\0', Argument::kRequired, "CMD", "the token: the first line of what CMD prints",
     Part::kSending, nullptr, [](Parser& p, auto&, auto& v) { p.cl.oauth_token_command = v; }},
    {"oauth-token-endpoint", '\0', Argument::kRequired, "URL",
     "get the token by OAuth 2.0\n"
     "refresh (RFC 6749 section 6) from this https URL;\n"
     "cached per account under $XDG_CACHE_HOME/smtpclt\n"
     "until a minute before it expires. Needs\n"
     "--oauth-client-id and --oauth-refresh-token-command",
     Part::kSending, "oauth_token_endpoint", [](Parser& p, auto&, auto& v) { p.cl.oauth_token_endpoint = v; }},
    {"oauth-client-id", '\0', Argument::kRequired, "ID", "the OAuth client's id for the refresh", Part::kSending,
     "oauth_client_id", [](Parser& p, auto&, auto& v) { p.cl.oauth_client_id = v; }},
    {"oauth-client-secret-command", '\0', Argument::kRequired, "CMD",
     "the OAuth client's secret:\n"
     "the first line of what CMD prints (none for a public\n"
     "client)",
     Part::kSending, "oauth_client_secret_command",
     [](Parser& p, auto&, auto& v) { p.cl.oauth_client_secret_command = v; }},
    {"oauth-refresh-token-command", '\0', Argument::kRequired, "CMD",
     "the refresh token: the first\n"
     "line of what CMD prints. A refresh token the endpoint\n"
     "refuses (invalid_grant) ends with exit status 77",
     Part::kSending, "oauth_refresh_token_command",
     [](Parser& p, auto&, auto& v) { p.cl.oauth_refresh_token_command = v; }},
    {"secret-timeout", '\0', Argument::kRequired, "SECONDS",
     "the longest a password or token command may\n"
     "run, default 60; then its process group is killed\n"
     "and the program ends with exit status 77",
     Part::kSending, "secret_timeout",
     [](Parser& p, auto& o, auto& v) {
         // Held in whole seconds, from 1 up to a day.
         p.cl.secret_timeout = std::chrono::seconds(NumberOf(o, v, 1, kLongestSecretTimeout));
     }},
    {"account", '\0', Argument::kRequired, "NAME",
     "server settings from [account NAME] of the accounts file\n"
     "(without it: the file's 'default = NAME'); options on\n"
     "the command line win. Its password_command comes before\n"
     "SMTPCLT_PASSWORD. The file must be yours and writable\n"
     "by you alone; with a password or token command, mode\n"
     "600. Files of passwords, tokens and accounts must be\n"
     "regular files of at most 64 KiB",
     Part::kSending, nullptr, [](Parser& p, auto&, auto& v) { p.cl.account = v; }},
    {"config", '\0', Argument::kRequired, "FILE",
     "the accounts file (default\n"
     "$XDG_CONFIG_HOME/smtpclt/accounts.conf, else\n"
     "~/.config/smtpclt/accounts.conf)",
     Part::kSending, nullptr, [](Parser& p, auto&, auto& v) { p.cl.config_file = v; }},
    {"from", 'f', Argument::kRequired, "ADDRESS", "sender, parsed as one address", Part::kSending, "from",
     [](Parser& p, auto&, auto& v) { p.fields.from = v; }},
    {"from-name", '\0', Argument::kRequired, "NAME", "display name of the sender (replaces the parsed name)",
     Part::kMessage, "from_name", [](Parser& p, auto&, auto& v) { p.fields.from_name = v; }},
    {"to", 't', Argument::kRequired, "LIST", "recipients (repeatable)", Part::kRecipients, nullptr,
     [](Parser& p, auto&, auto& v) { Append(p.fields.to, v); }},
    {"cc", 'c', Argument::kRequired, "LIST", "copy recipients (repeatable)", Part::kRecipients, nullptr,
     [](Parser& p, auto&, auto& v) { Append(p.fields.cc, v); }},
    {"bcc", 'b', Argument::kRequired, "LIST", "blind copy recipients, envelope only (repeatable)",
     Part::kRecipients, nullptr, [](Parser& p, auto&, auto& v) { Append(p.fields.bcc, v); }},
    {"reply-to", 'r', Argument::kRequired, "LIST", "Reply-To addresses", Part::kMessage, nullptr,
     [](Parser& p, auto&, auto& v) { Append(p.fields.reply_to, v); }},
    {"subject", 'S', Argument::kRequired, "TEXT", "subject", Part::kMessage, nullptr,
     [](Parser& p, auto&, auto& v) { p.fields.subject = v; }},
    {"attach", 'a', Argument::kRequired, "FILE", "attach a file (repeatable)", Part::kMessage, nullptr,
     [](Parser& p, auto&, auto& v) { p.fields.attachments.push_back(v); }},
    {"html", '\0', Argument::kNone, nullptr, "the body is text/html (default text/plain)",
     Part::kMessage, nullptr, [](Parser& p, auto&, auto&) { p.fields.html = true; }},
    {"body", '\0', Argument::kRequired, "TEXT", "the body text", Part::kMessage, nullptr,
     [](Parser& p, auto& o, auto& v) {
         // Only a second --body within one pass is refused. The first pass and the second run on
         // separate Parsers, so the same typed --body counts once in each.
         if (p.body) throw UsageError(o + " given twice");
         p.body = v;
     }},
    {"body-file", '\0', Argument::kRequired, "FILE",
     "the body from FILE ('-' is stdin); with neither,\n"
     "the body is read from stdin when it is not a terminal\n"
     "and no HTML part is given",
     Part::kMessage, nullptr,
     [](Parser& p, auto& o, auto& v) {
         // A second --body-file is refused instead of replacing the first.
         if (p.cl.body_file) throw UsageError(o + " given twice");
         p.cl.body_file = v;
     }},
    {"html-file", '\0', Argument::kRequired, "FILE",
     "an HTML part from FILE ('-' is stdin), after the\n"
     "text of --body or --body-file (multipart/alternative:\n"
     "readers show the last they can). The text is then\n"
     "never read from stdin unasked: use --body-file -",
     Part::kMessage, nullptr,
     [](Parser& p, auto& o, auto& v) {
         if (p.cl.html_file) throw UsageError(o + " given twice");
         p.cl.html_file = v;
         // Recording the option in rich_options is what makes FinishHtml check it; an option left
         // out of that list escapes every HTML check.
         p.rich_options.push_back(o);
     }},
    {"html-body", '\0', Argument::kRequired, "TEXT", "the HTML part as text, as --html-file", Part::kMessage,
     nullptr,
     [](Parser& p, auto& o, auto& v) {
         if (p.html_body) throw UsageError(o + " given twice");
         p.html_body = v;
         p.rich_options.push_back(o);
     }},
    {"text-from-html", '\0', Argument::kNone, nullptr,
     "the text part made from the HTML part. The default\n"
     "when no --body or --body-file is given: HTML alone\n"
     "scores worse with spam filters and cannot be read\n"
     "in text-only mail readers",
     Part::kMessage, nullptr, [](Parser& p, auto& o, auto&) { p.rich_options.push_back(o); }},
    {"no-text-from-html", '\0', Argument::kNone, nullptr, "send the HTML part alone, without a text part",
     Part::kMessage, nullptr, [](Parser& p, auto& o, auto&) { p.rich_options.push_back(o); }},
    {"inline", '\0', Argument::kRequired, "FILE[=ID]",
     "an image the HTML shows as cid:ID (default ID: the\n"
     "file's name without its folder), sent beside the\n"
     "HTML (repeatable); one it does not show goes as an\n"
     "attachment. A FILE that exists is taken whole, '='\n"
     "and all; else the text after the last '=' is the\n"
     "ID, when it holds no '/'",
     Part::kMessage, nullptr,
     [](Parser& p, auto& o, auto& v) {
         // The file and Content-ID are split as the option is read, so the file's existence is
         // judged at that moment.
         p.cl.inline_images.push_back(InlineRequestOf(o, v));
         p.rich_options.push_back(o);
     }},
    {"embed-images", '\0', Argument::kNone, nullptr,
     "send each local file an <img src> of the HTML names\n"
     "as an inline image, the src pointed to it; paths\n"
     "are relative to the folder of --html-file (of\n"
     "--body-file with --html), else the current one",
     Part::kMessage, nullptr,
     [](Parser& p, auto& o, auto&) {
         p.cl.embed_images = true;
         p.rich_options.push_back(o);
     }},
    {"encoding", '\0', Argument::kRequired, "mime|uue|xxe", "attachment layout, default mime",
     Part::kMessage, nullptr, [](Parser& p, auto& o, auto& v) {
         // A layout other than mime also rules out every HTML option; see FinishHtml.
         static const std::map<std::string, mime::AttachmentLayout> kLayouts = {
             {"mime", mime::AttachmentLayout::kMime},
             {"uue", mime::AttachmentLayout::kUu},
             {"xxe", mime::AttachmentLayout::kXx}};
         auto it = kLayouts.find(v);
         if (it == kLayouts.end()) throw UsageError(o + ": '" + v + "' is not one of mime, uue, xxe");
         p.fields.attachment_layout = it->second;
     }},
    {"priority", '\0', Argument::kRequired, "1..5", "X-Priority, default 3", Part::kMessage, nullptr,
     [](Parser& p, auto& o, auto& v) {
         // Maps 1..5 onto the enum's values 0..4 by subtracting one; for example, "--priority 3"
         // stores the enum value 2.
         p.fields.priority = static_cast<MessagePriority>(NumberOf(o, v, 1, 5) - 1);
     }},
    {"header", 'H', Argument::kRequired, "'NAME: VALUE'",
     "add a header field (repeatable). Date, From,\n"
     "Sender, Reply-To, To, Cc, Subject, Message-ID,\n"
     "In-Reply-To and References replace the generated\n"
     "field (the envelope follows From, To and Cc); Bcc,\n"
     "MIME-Version and Content-* are refused",
     Part::kMessage, "header",
     [](Parser& p, auto& o, auto& v) {
         // The account key header may repeat, and each setting adds one more field, as each -H
         // does.
         p.fields.header_fields.push_back(FieldOf(o, v));
     }},
    {"header-file", '\0', Argument::kRequired, "FILE",
     "add the fields of a header block (folded lines allowed)", Part::kMessage, nullptr,
     [](Parser& p, auto& o, auto& v) {
         // The whole file is read, split into fields by SplitHeaderBlock, and each field is parsed
         // as -H would parse it. A parse fault is reported under --header-file.
         for (const std::string& field : SplitFields(o, ReadFile(v)))
             p.fields.header_fields.push_back(FieldOf(o, field));
     }},
    // Shorthands of the fields, checked as those are.
    {"message-id", '\0', Argument::kRequired, "ID", "the Message-ID, <unique@domain> (default: a new one)",
     Part::kMessage, nullptr,
     [](Parser& p, auto& o, auto& v) {
         // The shorthand builds the field text so that it passes the same parse and checks as "-H
         // 'Message-ID: ...'".
         p.fields.header_fields.push_back(FieldOf(o, std::string("Message-ID: ") + v));
     }},
    {"in-reply-to", '\0', Argument::kRequired, "ID", "In-Reply-To: the Message-ID of the message answered",
     Part::kMessage, nullptr,
     [](Parser& p, auto& o, auto& v) {
         p.fields.header_fields.push_back(FieldOf(o, std::string("In-Reply-To: ") + v));
     }},
    {"references", '\0', Argument::kRequired, "'ID ...'", "References: the Message-IDs of the thread",
     Part::kMessage, nullptr,
     [](Parser& p, auto& o, auto& v) {
         p.fields.header_fields.push_back(FieldOf(o, std::string("References: ") + v));
     }},
    {"proxy", '\0', Argument::kRequired, "URL",
     "connect through a proxy: socks5://HOST[:PORT] (the\n"
     "server's name looked up here), socks5h://HOST[:PORT]\n"
     "(the name goes to the proxy) or http://HOST[:PORT]\n"
     "(CONNECT); PORT defaults to 1080. A login may go in\n"
     "as USER:PASSWORD@ (%-encoded)",
     Part::kSending, "proxy",
     [](Parser& p, auto& o, auto& v) {
         try {
             // The whole URL is parsed at once. A later --proxy replaces an earlier one, and any
             // --proxy-user login is joined to it only in Finish.
             p.fields.proxy = net::ParseProxyUrl(v);
         } catch (const net::ProxyUrlError& e) {
             throw UsageError(o + ": " + e.Message());
         }
     }},
    {"proxy-user", '\0', Argument::kRequired, "USER:PASSWORD",
     "the proxy's login (SOCKS5 username/password or\n"
     "HTTP Basic); replaces one in --proxy's URL",
     Part::kSending, "proxy_user", [](Parser& p, auto&, auto& v) { p.proxy_user = net::ParseProxyUser(v); }},
    {"ipv4", '4', Argument::kNone, nullptr, "connect over IPv4 only (to the proxy, with --proxy)", Part::kSending,
     nullptr, [](Parser& p, auto&, auto&) { p.fields.ip_family = net::AddressFamily::kIpv4; }},
    {"ipv6", '6', Argument::kNone, nullptr, "connect over IPv6 only (to the proxy, with --proxy)", Part::kSending,
     nullptr, [](Parser& p, auto&, auto&) { p.fields.ip_family = net::AddressFamily::kIpv6; }},
    {"interface", '\0', Argument::kRequired, "ADDRESS",
     "connect from this local IPv4 or IPv6 address; the\n"
     "server's addresses of the other family are skipped",
     Part::kSending, "source_ip",
     [](Parser& p, auto& o, auto& v) {
         // Only an address literal passes, never a host name; what is stored is BareHost of the
         // value.
         if (!net::Resolver::IsAddressLiteral(v))
             throw UsageError(o + ": '" + v + "' is not an IPv4 or IPv6 address");
         p.fields.source_address = net::Resolver::BareHost(v);
     }},
    {"timeout", '\0', Argument::kRequired, "MS", "connect time-out, default 10000", Part::kSending, nullptr,
     [](Parser& p, auto& o, auto& v) {
         // 0 means no connect limit; the upper bound keeps the count within int.
         p.fields.connect_timeout = Milliseconds(NumberOf(o, v, 0, INT32_MAX));
     }},
    {"read-timeout", '\0', Argument::kRequired, "MS", "longest wait for the server, default 60000 (0: none)",
     Part::kSending, nullptr,
     [](Parser& p, auto& o, auto& v) { p.fields.read_timeout = Milliseconds(NumberOf(o, v, 0, INT32_MAX)); }},
    {"raw", '\0', Argument::kOptional, "FILE|-",
     "send a prepared message (RFC 5322 text) from FILE or\n"
     "stdin as it stands: line ends become CR LF and the\n"
     "dot rule applies; a missing Date, Message-ID or From\n"
     "(from -f) is added at the top; nothing else changes.\n"
     "The envelope comes from -f, -t, -c, -b and the\n"
     "addresses after the options (as sendmail: '--' ends\n"
     "the options, -i and -oi are ignored), each once",
     Part::kSending, nullptr,
     [](Parser& p, auto& o, auto& v) {
         // "--raw=" reaches here as an empty value and is refused. When no value is given at all,
         // Apply supplies "-" or the next argument.
         if (v.empty()) throw UsageError(o + ": empty file name");
         p.cl.raw = v;
     }},
    {"raw-as-is", '\0', Argument::kNone, nullptr, "with --raw: add no field, send the bytes as given",
     Part::kSending, nullptr, [](Parser& p, auto&, auto&) { p.raw_as_is_given = true; }},
    {"envelope-from-headers", '\0', Argument::kNone, nullptr,
     "with --raw: the sender from Sender or From unless\n"
     "-f is given, the recipients also from To, Cc and Bcc;\n"
     "the Bcc and Resent-Bcc fields are removed from what\n"
     "is sent",
     Part::kSending, nullptr, [](Parser& p, auto&, auto&) { p.cl.envelope_from_headers = true; }},
    {"batch", '\0', Argument::kNone, nullptr,
     "send the prepared messages of the paths after the\n"
     "options (message files, directories of them, mboxes;\n"
     "'-' is stdin) in one session; each message's envelope\n"
     "comes from its own fields, the sender from -f when\n"
     "given. The options that compose a message, -t, -c,\n"
     "-b, --raw, --dry-run and --check cannot be used",
     Part::kSending, nullptr, [](Parser& p, auto&, auto&) { p.cl.batch = true; }},
    {"batch-size", '\0', Argument::kRequired, "N",
     "with --batch: a new session (connect, TLS, login)\n"
     "after every N messages",
     Part::kSending, "batch_size",
     [](Parser& p, auto& o, auto& v) { p.cl.batch_size = NumberOf(o, v, 1, INT32_MAX); }},
    {"relogin-delay", '\0', Argument::kRequired, "SECONDS",
     "the wait before each new session of a batch\n"
     "(default 0; fractions such as 0.5 allowed)",
     Part::kSending, "relogin_delay",
     [](Parser& p, auto& o, auto& v) { p.cl.relogin_delay = SecondsOf(o, v); }},
    {"retry", '\0', Argument::kRequired, "N",
     "after a failure another attempt may mend (connect\n"
     "refused or timed out, TLS handshake broken off, the\n"
     "connection lost before the final '.', a 4xx reply),\n"
     "try up to N more times (default 0); never after the\n"
     "final '.' went unanswered",
     Part::kSending, "retry",
     [](Parser& p, auto& o, auto& v) { p.cl.retry.retries = NumberOf(o, v, 0, INT32_MAX); }},
    {"retry-delay", '\0', Argument::kRequired, "SECONDS",
     "the wait before the first retry, default 1; it\n"
     "doubles with each retry up to 10 minutes, times a\n"
     "random factor from 0.5 to 1",
     Part::kSending, "retry_delay",
     [](Parser& p, auto& o, auto& v) { p.cl.retry.delay = SecondsOf(o, v); }},
    {"retry-max-time", '\0', Argument::kRequired, "SECONDS",
     "start no retry later than this after the first\n"
     "attempt",
     Part::kSending, "retry_max_time",
     [](Parser& p, auto& o, auto& v) { p.cl.retry.max_time = SecondsOf(o, v); }},
    {"rcpt-allowfails", '\0', Argument::kNone, nullptr,
     "when the server refuses some recipients, send to\n"
     "the others; each refused one gets a line on stderr,\n"
     "and the exit status is 0 when one took the message",
     Part::kSending, "rcpt_allowfails", [](Parser& p, auto&, auto&) { p.cl.rcpt_allowfails = true; }},
    {"dsn-notify", 'N', Argument::kRequired, "LIST",
     "ask for delivery status notifications (RFC 3461):\n"
     "never, or a list of success, failure and delay;\n"
     "passed on when the server offers DSN",
     Part::kSending, nullptr,
     [](Parser& p, auto& o, auto& v) { p.cl.dsn.notify = DsnWordOf(o, v, smtp::ParseDsnNotify); }},
    {"dsn-return", 'R', Argument::kRequired, "full|headers",
     "what a notification brings back: the whole\n"
     "message or its header (hdrs is taken too)",
     Part::kSending, nullptr,
     [](Parser& p, auto& o, auto& v) { p.cl.dsn.ret = DsnWordOf(o, v, smtp::ParseDsnReturn); }},
    {"dsn-envid", '\0', Argument::kRequired, "ID",
     "the envelope identifier notifications quote\n"
     "(printable ASCII)",
     Part::kSending, nullptr, [](Parser& p, auto& o, auto& v) { p.cl.dsn.envid = EnvelopeIdOf(o, v); }},
    {"report", '\0', Argument::kRequired, "FILE|-",
     "a line per message, tab-separated, in FILE or on\n"
     "stdout: source, Message-ID, status (sent, partial,\n"
     "deferred, failed, unknown), the server's final reply,\n"
     "the refused recipients with their replies",
     Part::kSending, nullptr, [](Parser& p, auto&, auto& v) { p.cl.report = v; }},
    {"receipt", '\0', Argument::kNone, nullptr,
     "for each message the server accepted, a line on\n"
     "stdout: '<ID> accepted by HOST:PORT: REPLY'",
     Part::kSending, nullptr, [](Parser& p, auto&, auto&) { p.cl.receipt = true; }},
    {"log", '\0', Argument::kRequired, "FILE",
     "append a line per message to FILE, in msmtp's log\n"
     "format",
     Part::kSending, app::kLogFileKey, [](Parser& p, auto&, auto& v) { p.cl.log_file = v; }},
    {"syslog", '\0', Argument::kNone, nullptr, "the same line to syslog (facility mail)", Part::kSending,
     app::kSyslogKey, [](Parser& p, auto&, auto&) { p.cl.syslog = true; }},
    {"dry-run", '\0', Argument::kNone, nullptr,
     "no network: print the message as it would follow DATA\n"
     "to a server that offers no extension (8-bit text as\n"
     "quoted-printable, also in the uue and xxe layouts)",
     Part::kSending, nullptr, [](Parser& p, auto&, auto&) { p.cl.dry_run = true; }},
    {"check", '\0', Argument::kNone, nullptr,
     "connect, take up TLS and log in as a send would, print\n"
     "what the server offers and QUIT; nothing is sent and\n"
     "-f, -t are not needed. One 'Name: value' line each:\n"
     "Greeting, Address, Port, TLS ('none' or protocol and\n"
     "cipher), Certificate subject, Certificate issuer,\n"
     "Certificate expires (UTC), Public key pin (for --pin),\n"
     "STARTTLS, AUTH (mechanisms or 'none'), SIZE (limit,\n"
     "'no limit' or 'not offered'), 8BITMIME, SMTPUTF8,\n"
     "PIPELINING, CHUNKING (yes/no),\n"
     "and last, after a login that succeeded, Login\n"
     "('PLAIN as NAME' or 'none')",
     Part::kSending, nullptr, [](Parser& p, auto&, auto&) { p.cl.check = true; }},
    {"trace", '\0', Argument::kNone, nullptr, "the SMTP dialogue on stderr (login lines hidden)",
     Part::kSending, nullptr, [](Parser& p, auto&, auto&) { p.cl.trace = true; }},
    {"help", 'h', Argument::kNone, nullptr, "this text", Part::kSending, nullptr,
     [](Parser& p, auto&, auto&) { p.cl.help = true; }},
    {"version", '\0', Argument::kNone, nullptr, "the program's version", Part::kSending, nullptr,
     [](Parser& p, auto&, auto&) { p.cl.version = true; }},
    // What sendmail's callers (git, mutt) pass: -i and -oi (a lone "." does
    // not end the message), which holds here anyway. Taken only as these
    // whole words, and not listed.
    {nullptr, 'i', Argument::kNone, nullptr, nullptr, Part::kSending, nullptr, nullptr},
    {nullptr, 'o', Argument::kRequired, nullptr, nullptr, Part::kSending, nullptr, nullptr},
};
// The only spellings the -i and -o rows accept, compared with the whole argument in Apply. "-oi"
// passes, but "-o i" and "-ox" are refused as unknown.
const char* const kSendmailWords[] = {"-i", "-oi"};

// Builds "-x" from a letter code; for example, 't' gives "-t".
std::string ShortName(int letter) { return std::string{'-', static_cast<char>(letter)}; }

// The row of a short option; nullptr when there is none.
const OptionRow* RowOfLetter(int letter) {
    // Also finds the unlisted i and o rows; callers that want only listed options check help
    // themselves.
    for (const OptionRow& row : kOptions)
        if (row.short_name != '\0' && row.short_name == letter) return &row;
    return nullptr;
}

// The listed row named exactly by "--name"; nullptr when there is none.
const OptionRow* RowOfName(const std::string& typed) {
    // Rows without a long name are skipped, and only the exact name matches, never a beginning.
    for (const OptionRow& row : kOptions)
        if (row.long_name && typed == std::string("--") + row.long_name) return &row;
    return nullptr;
}

// The row of an accounts file key that gives an option: one of
// AccountOptionKeys(); ParseCommandLine reads the file's others itself.
const OptionRow& RowOfAccountKey(const std::string& key) {
    // An unknown key is a std::logic_error, not an AccountsError. ParseCommandLine asks here only
    // for keys it does not handle itself.
    for (const OptionRow& row : kOptions)
        if (row.account_key && key == row.account_key) return row;
    throw std::logic_error("accounts file key '" + key + "' gives no option");
}

// An argument that is one of the options as a whole word: "-t" or "--to".
bool IsOptionWord(const std::string& text) {
    // "--to" counts through RowOfName. A two-character "-x" counts only when its row is listed in
    // --help, so "-i" and "-o" are not option words.
    if (RowOfName(text)) return true;
    const OptionRow* row = text.size() == 2 && text[0] == '-' ? RowOfLetter(text[1]) : nullptr;
    return row && row->help;
}

// The option table as getopt_long takes it: the long options, a long
// option's number being 256 + its row (above every letter).
constexpr int kFirstLongNumber = 256;
// Each entry's flag is nullptr, so getopt_long returns the number itself. The zero entry pushed
// last marks the end of the array.
std::vector<option> LongOptions() {
    std::vector<option> longs;
    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
        const OptionRow& row = kOptions[i];
        if (!row.long_name) continue;
        const int has_arg = row.argument == Argument::kNone       ? no_argument
                            : row.argument == Argument::kRequired ? required_argument
                                                                  : optional_argument;
        // For example, the first row, server, gets 256 and the second, port, 257.
        longs.push_back({row.long_name, has_arg, nullptr, kFirstLongNumber + static_cast<int>(i)});
    }
    longs.push_back({nullptr, 0, nullptr, 0});
    return longs;
}
// ... and the letters: "-" hands back the arguments that are no option in
// their place (and so never reorders them), ":" tells a missing value from an
// unknown option.
std::string ShortOptions() {
    // For this table the result is "-:s:p:u:f:t:c:b:r:S:a:H:46N:R:hio:".
    std::string letters = "-:";
    for (const OptionRow& row : kOptions) {
        if (row.short_name == '\0') continue;
        letters += row.short_name;
        if (row.argument == Argument::kRequired) letters += ':';
        if (row.argument == Argument::kOptional) letters += "::";
    }
    return letters;
}

// getopt_long keeps its place in globals. Each pass starts it afresh
// (optind = 0 also drops what a pass that stopped in the middle of an
// argument left), with its own messages off, and leaves optind at 0 so the
// next pass, this one's or another's, starts afresh too.
class GetoptPass {
public:
    // The saved values come back in the destructor, also when a setter throws out of Apply. A
    // refused pass therefore leaves opterr, optopt and optarg as it found them and optind at 0.
    GetoptPass() : opterr_(opterr), optopt_(optopt), optarg_(optarg) {
        optind = 0;
        opterr = 0;
    }
    GetoptPass(const GetoptPass&) = delete;
    GetoptPass& operator=(const GetoptPass&) = delete;
    ~GetoptPass() {
        optind = 0;
        opterr = opterr_;
        optopt = optopt_;
        optarg = optarg_;
    }

private:
    int opterr_;
    int optopt_;
    char* optarg_;
};

// The one line for an argument getopt_long refused (code '?' or ':');
// typed is the argument.
std::string Refusal(int code, const std::string& typed) {
    // A short option is told apart by the absence of "--"; getopt_long puts the letter it could
    // not take in optopt.
    if (typed.rfind("--", 0) != 0) {
        const OptionRow* row = RowOfLetter(optopt);
        // A listed letter missing its value, as a trailing "-t", gives "-t needs a value". A bare
        // "-o" is unlisted and reads as unknown.
        if (code == ':' && row && row->help) return ShortName(optopt) + " needs a value";
        return "unknown option " + ShortName(optopt);
    }
    // Takes the name up to any '=', so "--html=yes" is judged as "--html".
    const std::string name = typed.substr(0, typed.find('='));
    if (const OptionRow* row = RowOfName(name)) {
        if (code == ':') return name + " needs a value";
        // A switch given "=value", as in "--html=yes", is reported as taking no value.
        if (row->argument == Argument::kNone) return name + " takes no value";
    }
    // These names have no row; each gets a pointed message instead of "unknown option".
    if (name == "--password")
        return "a password is never taken from the command line; use SMTPCLT_PASSWORD or --password-file";
    if (name == "--oauth-token" || name == "--token")
        return "a token is never taken from the command line; use SMTPCLT_OAUTH_TOKEN or --oauth-token-file";
    return "unknown option " + name;
}

void Parser::Apply(const std::vector<std::string>& args) {
    // Built on the first call and shared by every later Apply.
    static const std::vector<option> kLongOptions = LongOptions();
    static const std::string kShortOptions = ShortOptions();
    // getopt_long's argv: a program name, the arguments, a null. It reorders
    // nothing in the "-" mode, but wants the strings writable.
    std::vector<std::string> words{"smtpclt-send"};
    // words keeps the strings alive and writable for the whole pass. argv points into them, so
    // words must not grow after this.
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // argc counts the program name but not the closing null.
    const int argc = static_cast<int>(words.size());

    // Scoped to this call, so getopt's state is reset both before the first option and after the
    // last, even when a UsageError leaves the loop.
    GetoptPass pass;
    for (;;) {
        // The argument getopt_long reads in this call: every call that is
        // not refused below ends at the end of one.
        const std::size_t at = std::max(optind, 1);
        int index = -1;
        const int got = getopt_long(argc, argv.data(), kShortOptions.c_str(), kLongOptions.data(), &index);
        if (got == -1) break;
        const std::string& word = words[at];
        // Code 1 is how the "-" mode hands back an argument that is no option. A lone "-" comes
        // back this way too and is marked for Finish, which accepts it only with --batch.
        if (got == 1) {
            lone_dash = lone_dash || word == "-";
            operands.push_back(word);
            continue;
        }
        // '?' is an unknown option, an ambiguous beginning, or a long option given a value it does
        // not take. ':' is a missing value, reported as such thanks to the ':' at the start of the
        // letters.
        if (got == '?' || got == ':') throw UsageError(Refusal(got, word));
        const bool is_long = got >= kFirstLongNumber;
        // A letter code here can only be one of the letters of ShortOptions, so RowOfLetter finds
        // its row.
        const OptionRow& row = is_long ? kOptions[got - kFirstLongNumber] : *RowOfLetter(got);
        // For "--to=a@x", typed is "--to"; for a letter it is "-t", whatever else the word holds.
        const std::string typed = is_long ? word.substr(0, word.find('=')) : ShortName(got);
        // getopt_long also takes a long option's unique beginning ("--serv");
        // such a spelling could come to mean another option later.
        if (is_long && typed != std::string("--") + row.long_name)
            throw UsageError("unknown option " + typed);
        // Only the i and o rows lack a setter. They pass when the whole argument is "-i" or "-oi"
        // and otherwise count as unknown.
        if (!row.set) {
            if (std::find(std::begin(kSendmailWords), std::end(kSendmailWords), word) ==
                std::end(kSendmailWords))
                throw UsageError("unknown option " + typed);
            continue;
        }
        std::string value;
        if (row.argument == Argument::kNone) {
            // A switch letter must stand alone. In "-46", getopt_long returns '4' while word is
            // "-46", so the grouping is refused as "-4 takes no value".
            if (word != typed && !is_long) throw UsageError(typed + " takes no value");  // -hx
        } else if (optarg) {
            // The value's own argument, kept whole: a NUL of an accounts
            // file value would end the C string.
            const std::size_t from = optind - 1;
            // optarg points into argv[from], and its offset there, applied to the std::string,
            // gives the value with any bytes after a NUL. "-ta@x" has from equal to at and offset
            // 2, giving "a@x"; "-t a@x" has from one past at and offset 0.
            value = words[from].substr(optarg - argv[from]);
            // "-t -f" is a forgotten value, not the address "-f"; the
            // "--option=VALUE" form still passes such a text on purpose.
            if (from != at && IsOptionWord(value))
                throw UsageError(typed + " needs a value, but the next argument is the option " + value);
        } else {
            // --raw's file is optional: the next argument is it when it is
            // "-" or no option.
            value = "-";
            // Reached only for --raw, whose value getopt_long takes only in the form "--raw=FILE".
            // A following argument that is "-", or that does not start with '-', is taken, and
            // optind moves past it so getopt_long does not read it again: "--raw msg.eml" reads
            // msg.eml, while "--raw -t x" reads stdin.
            if (optind < argc && (words[optind] == "-" || words[optind].rfind('-', 0) != 0))
                value = words[optind++];
        }
        // Recorded before the setter runs, even though the setter may still throw.
        if (row.part == Part::kMessage) message_options.push_back(typed);
        if (row.part != Part::kSending && !account_pass) batch_refused.push_back(typed);
        row.set(*this, typed, value);
    }
    // After "--", the rest are operands.
    for (int i = optind; i < argc; ++i) operands.push_back(words[i]);
}

// Moves the command line out, so the Parser is spent after one call.
CommandLine Parser::Finish() {
    // --help and --version skip every other check.
    if (cl.help || cl.version) return std::move(cl);
    // Outside a batch, a lone "-" is reported as an unknown option.
    if (lone_dash && !cl.batch) throw UsageError("unknown option -");
    if (cl.batch) {
        // Each message of a batch is written already and brings its envelope.
        if (!batch_refused.empty())
            throw UsageError("--batch sends the messages as they stand; " + batch_refused.front() +
                             " cannot be used with it");
        // Names the first of --raw, --dry-run and --check that is set.
        const char* other = cl.raw ? "--raw" : cl.dry_run ? "--dry-run" : cl.check ? "--check" : nullptr;
        if (other) throw UsageError(std::string("--batch and ") + other + " cannot be used together");
        if (operands.empty()) throw UsageError("--batch needs at least one message file, directory or mbox");
    }
    if (body && cl.body_file) throw UsageError("--body and --body-file cannot be used together");
    if (body) {
        // body_given records that the body came from --body.
        fields.body = *body;
        cl.body_given = true;
    }
    if (cl.check && cl.dry_run) throw UsageError("--check and --dry-run cannot be used together");
    // A --dry-run needs no server, since nothing connects.
    if (!server_given && !cl.dry_run) throw UsageError("no server given (--server)");
    // Without TLS to the server, --cafile still serves the OAuth token endpoint.
    if (fields.security == Security::kNone &&
        (cl.insecure || (!fields.ca_file.empty() && !cl.oauth_token_endpoint)))
        throw UsageError(std::string(cl.insecure ? "--insecure" : "--cafile") +
                         " needs --tls starttls or --tls implicit");
    // The message names --cert when a certificate is given, else --pin.
    if (fields.security == Security::kNone && (!fields.cert_file.empty() || !fields.pins.empty()))
        throw UsageError(std::string(fields.cert_file.empty() ? "--pin" : "--cert") +
                         " needs --tls starttls or --tls implicit");
    // A key or its passphrase command is refused without a certificate; the message names --key
    // when a key file is set.
    if (fields.cert_file.empty() && (!fields.key_file.empty() || cl.key_password_command))
        throw UsageError(std::string(fields.key_file.empty() ? "--key-password-command" : "--key") +
                         " needs --cert");
    // Names the token option for the messages. The file wins when both are set; the clash itself
    // is refused further down.
    const char* token_option = cl.oauth_token_file      ? "--oauth-token-file"
                               : cl.oauth_token_command ? "--oauth-token-command"
                                                        : nullptr;
    // A token, or any mechanism other than auto, needs a user to log in as.
    if (fields.username.empty() && (token_option || fields.auth != AuthMechanism::kAuto))
        throw UsageError(std::string(token_option ? token_option : "--auth") + " needs --user");
    if (token_option && (fields.auth == AuthMechanism::kPlain || fields.auth == AuthMechanism::kLogin))
        throw UsageError(std::string(token_option) + " needs --auth xoauth2, oauthbearer or auto");
    // --dry-run logs in nowhere, so an account's refresh settings need not be whole.
    if (!cl.dry_run && (cl.oauth_token_endpoint || cl.oauth_client_id || cl.oauth_client_secret_command ||
                        cl.oauth_refresh_token_command)) {
        if (!cl.oauth_token_endpoint || !cl.oauth_client_id || !cl.oauth_refresh_token_command)
            throw UsageError(
                "OAuth token refresh needs --oauth-token-endpoint, --oauth-client-id and "
                "--oauth-refresh-token-command (or the account's oauth_ keys)");
        // The refresh token and client secret go nowhere but over TLS.
        if (cl.oauth_token_endpoint->rfind("https://", 0) != 0)
            throw UsageError("--oauth-token-endpoint: '" + *cl.oauth_token_endpoint +
                             "' is not an https URL");
        // A refresh without a user name is refused, checked only once the refresh settings are
        // whole and the endpoint is https.
        if (fields.username.empty()) throw UsageError("--oauth-token-endpoint needs --user");
    }
    // Certificate checks stay on unless --insecure is given.
    fields.verify_certificate = !cl.insecure;
    // An explicit --port, from the command line or an account, is kept. Otherwise the default
    // follows the final --tls, whatever order the options came in.
    if (!cl.port_given) fields.port = smtp::DefaultPort(fields.security);
    if (cl.raw) {
        // Only --raw-as-is itself sets it here; an account's raw_complete may already have set
        // cl.raw_as_is during the account pass.
        if (raw_as_is_given) cl.raw_as_is = true;
        if (!message_options.empty())
            throw UsageError("--raw sends the message as it stands; " + message_options.front() +
                             " cannot be used with it");
        if (cl.check) throw UsageError("--check and --raw cannot be used together");
        // As sendmail: the addresses after the options are recipients.
        for (const std::string& operand : operands) Append(fields.to, operand);
    } else if (cl.batch) {
        if (raw_as_is_given) cl.raw_as_is = true;
        // The operands become the batch's paths, "-" included.
        cl.batch_paths = operands;
    } else {
        // Without --raw or --batch, any operand is refused, and so are --envelope-from-headers and
        // --raw-as-is.
        if (!operands.empty()) throw UsageError("unexpected argument '" + operands.front() + "'");
        if (cl.envelope_from_headers) throw UsageError("--envelope-from-headers needs --raw");
        if (raw_as_is_given) throw UsageError("--raw-as-is needs --raw");
    }
    if (proxy_user) {
        if (!fields.proxy) throw UsageError("--proxy-user needs --proxy");
        try {
            // The login is checked against the scheme of the final proxy before it replaces any
            // login the URL held.
            net::CheckProxyCredentials(fields.proxy->scheme, *proxy_user);
        } catch (const net::ProxyUrlError& e) {
            throw UsageError("--proxy-user: " + e.Message());
        }
        fields.proxy->credentials = proxy_user;
    }
    if (cl.password_file && cl.password_command)
        throw UsageError("--password-file and --password-command cannot be used together");
    if (cl.oauth_token_file && cl.oauth_token_command)
        throw UsageError("--oauth-token-file and --oauth-token-command cannot be used together");
    // The HTML checks come last, once the body options above are known; their faults are usage
    // errors too.
    FinishHtml();
    return std::move(cl);
}

// Called from Finish alone. After its checks it sets html_body and text_from_html in the request.
void Parser::FinishHtml() {
    // --html alone adds nothing to rich_options, so it is not checked here.
    if (rich_options.empty()) return;
    // Returns the earliest of the names in typed order, so a message names what was typed first.
    // With "--inline a.png --embed-images", images is "--inline".
    const auto first_of = [this](std::initializer_list<const char*> names) -> std::optional<std::string> {
        for (const std::string& typed : rich_options)
            for (const char* name : names)
                if (typed == name) return typed;
        return std::nullopt;
    };
    const std::optional<std::string> html_source = first_of({"--html-file", "--html-body"});
    const std::optional<std::string> text_choice = first_of({"--text-from-html", "--no-text-from-html"});
    const std::optional<std::string> images = first_of({"--inline", "--embed-images"});
    // Both HTML sources together are refused.
    if (cl.html_file && html_body) throw UsageError("--html-file and --html-body cannot be used together");
    // --html makes the body itself HTML; a separate HTML part given as well is refused.
    if (html_source && fields.html)
        throw UsageError("--html and " + *html_source + " cannot be used together");
    // The uue and xxe layouts are one text body with the files inside it.
    if (fields.attachment_layout != mime::AttachmentLayout::kMime) {
        // Names the layout in the message; only uue and xxe differ from mime.
        const char* layout = fields.attachment_layout == mime::AttachmentLayout::kUu ? "uue" : "xxe";
        throw UsageError(rich_options.front() + " cannot be used with --encoding " + layout +
                         ", which has no place for an HTML part or images");
    }
    if (text_choice) {
        // --text-from-html and --no-text-from-html only mean something beside an HTML part.
        if (!html_source) throw UsageError(*text_choice + " needs --html-file or --html-body");
        if (first_of({"--text-from-html"}) && first_of({"--no-text-from-html"}))
            throw UsageError("--text-from-html and --no-text-from-html cannot be used together");
        // Either text choice conflicts with a text body given by --body or --body-file.
        if (body || cl.body_file)
            throw UsageError(*text_choice + " and " + (body ? "--body" : "--body-file") +
                             " cannot be used together");
    }
    // Images need some HTML: an HTML part or --html.
    if (images && !html_source && !fields.html)
        throw UsageError(*images + " needs --html-file, --html-body or --html");
    // Both reading "-" would need stdin twice, so the pair is refused.
    if (cl.html_file && *cl.html_file == "-" && cl.body_file && *cl.body_file == "-")
        throw UsageError("--body-file and --html-file cannot both be read from stdin");
    // html_body goes into the request only now. Below, the text part is made from the HTML when an
    // HTML source is given, no text body is, and --no-text-from-html is absent: --html-file
    // page.html alone gives true, and adding --body-file text.txt gives false.
    if (html_body) fields.html_body = html_body;
    // A text part unless one is given or --no-text-from-html asks for none.
    fields.text_from_html = html_source && !body && !cl.body_file && text_choice != "--no-text-from-html";
}

// The account the command line names, or the file's default; none when
// neither --config nor --account is given and the usual file is absent.
std::optional<std::pair<AccountsFile, std::string>> ChosenAccount(const CommandLine& given) {
    // The path is --config when given, else the usual location.
    std::string path = given.config_file.value_or(AccountsFile::DefaultPath());
    // A missing file means no account only when neither option names anything; a named file or
    // account is handed to Load.
    if (!given.config_file && !given.account && ::access(path.c_str(), F_OK) != 0) return std::nullopt;
    AccountsFile file = AccountsFile::Load(path);
    std::string name = given.account.value_or(file.default_account());
    // An empty name, with neither --account nor a default in the file, means no account.
    if (name.empty()) return std::nullopt;
    file.Account(name);  // raises when there is none
    // The loaded file is moved out with the name, so ParseCommandLine reads the same settings
    // without loading again.
    return std::make_pair(std::move(file), name);
}

}  // namespace

// Lists each row that has help, in table order, between the head and the tail; the unlisted i and
// o rows are left out.
std::string UsageText() {
    std::string text = kUsageHead;
    for (const OptionRow& row : kOptions) {
        if (!row.help) continue;
        // Letter options start with "-x, ", and the others get four blanks in their place, so
        // every long name lines up.
        std::string names = row.short_name != '\0' ? ShortName(row.short_name) + ", " : "    ";
        names = "  " + names + "--" + row.long_name;
        if (row.placeholder)
            names += row.argument == Argument::kOptional ? std::string(" [") + row.placeholder + "]"
                                                         : std::string(" ") + row.placeholder;
        // The text starts in its column, or two blanks after names too long for it.
        names += names.size() < kHelpColumn ? std::string(kHelpColumn - names.size(), ' ') : "  ";
        // "  -s, --server HOST" is 19 characters and gets 8 blanks to reach column 27. "
        // --key-password-command CMD" runs past it and gets two blanks.
        text += names;
        // Each '\n' in the help is followed by 27 blanks, so later lines start in the same column.
        for (const char* c = row.help; *c != '\0'; ++c) {
            text += *c;
            if (*c == '\n') text += std::string(kHelpColumn, ' ');
        }
        text += '\n';
    }
    return text + kUsageTail;
}

std::string VersionText() { return kVersion; }

// Returns the keys in table order. ParseCommandLine handles password_command, oauth_token_command,
// domain, ip_family and raw_complete itself; every other key goes through RowOfAccountKey.
std::vector<std::string> AccountOptionKeys() {
    std::vector<std::string> keys;
    for (const OptionRow& row : kOptions)
        if (row.account_key) keys.push_back(row.account_key);
    return keys;
}

// Throws UsageError at the first address without a domain, and returns normally when all have one.
void CheckMailAddresses(const app::SendRequest& fields) {
    // The addresses come from the fields as WrittenFields::Of gives them, except Bcc, which comes
    // from the request itself.
    const app::WrittenFields written = app::WrittenFields::Of(fields);
    std::vector<std::string> addresses;
    // From and Sender are each read as one address and skipped when empty; the other fields are
    // parsed as address lists.
    for (const std::string* one : {&written.from, &written.sender}) {
        if (one->empty()) continue;
        mime::EmailAddress address;
        address.SetText(*one);
        addresses.push_back(address.address);
    }
    for (const std::string* text : {&written.to, &written.cc, &fields.bcc, &written.reply_to}) {
        for (const mime::EmailAddress& mailbox : mime::ParseAddressList(*text))
            addresses.push_back(mailbox.address);
    }
    // An address passes with an '@' that is neither first nor last, the last '@' counted: "a@b"
    // passes, while "a@" and "@b" do not.
    for (const std::string& address : addresses) {
        const std::size_t at = address.rfind('@');
        if (at != std::string::npos && at > 0 && at + 1 < address.size()) continue;
        // RFC 5321 section 4.1.1.3: only postmaster may go without a domain.
        if (at == std::string::npos && platform::SameText(address, "postmaster")) continue;
        // The message quotes the address as parsed, without any display name.
        throw UsageError("address '" + address + "' has no domain (write user@example.com)");
    }
}

// Throws UsageError for a bad argument and AccountsError for a bad account setting.
CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    // A first pass finds --config and --account; the account's settings then
    // go in before the command line's, so the command line wins.
    Parser first;
    // The first pass's values are thrown away once the account is known. Only its config, account,
    // help and version are used here.
    first.Apply(args);
    // --help and --version return before any accounts file is read, so a broken file cannot stop
    // them.
    if (first.cl.help || first.cl.version) return first.Finish();
    const auto account = ChosenAccount(first.cl);

    // A fresh Parser, so nothing the first pass set is counted twice, such as repeated -t values.
    Parser parser;
    parser.account_pass = true;
    if (account) {
        const AccountsFile& file = account->first;
        // Set even when the name came from the file's default, which no argument repeats.
        parser.cl.account = account->second;  // names the OAuth token cache too
        for (const AccountSetting& setting : file.Account(account->second)) {
            // Gives the file, line and key, for example "accounts.conf:12: password_command", for
            // the messages about this setting.
            const std::string label = file.path() + ":" + std::to_string(setting.line) + ": " + setting.key;
            if (setting.key == "password_command") {
                // The two secret commands keep their label with them instead of going through the
                // option table.
                parser.cl.account_password_command = SecretSetting{setting.value, label};
                continue;
            }
            if (setting.key == "oauth_token_command") {
                parser.cl.account_oauth_token_command = SecretSetting{setting.value, label};
                continue;
            }
            // domain is stored as the account gives it, not through the option table.
            if (setting.key == "domain") {
                parser.cl.domain = setting.value;
                continue;
            }
            if (setting.key == "ip_family") {
                if (setting.value != "4" && setting.value != "6")
                    throw AccountsError(label + ": '" + setting.value + "' is not one of 4, 6");
                // Applied as "-4" or "-6", the same switch the command line uses, so a later -4 or
                // -6 on the command line replaces it.
                parser.Apply({"-" + setting.value});
                continue;
            }
            if (setting.key == "raw_complete") {
                if (setting.value != "on" && setting.value != "off")
                    throw AccountsError(label + ": '" + setting.value + "' is not one of on, off");
                // raw_complete = off sets raw_as_is at once, outside the --raw check that Finish
                // applies to --raw-as-is.
                parser.cl.raw_as_is = setting.value == "off";
                continue;
            }
            // Every other key must have a row; RowOfAccountKey throws for any key it cannot find.
            const OptionRow& row = RowOfAccountKey(setting.key);
            std::string argument = std::string("--") + row.long_name;
            if (row.argument == Argument::kNone) {
                // A switch: "on" gives it, "off" leaves it out.
                if (setting.value != "on" && setting.value != "off")
                    throw AccountsError(label + ": '" + setting.value + "' is not one of on, off");
                // "off" applies nothing, leaving the switch as the defaults had it.
                if (setting.value == "off") continue;
            } else {
                // One argument: a value that looks like an option is still the value.
                argument += "=" + setting.value;
            }
            // The "--key=VALUE" form keeps a value that starts with '-', and Apply's offset copy
            // keeps the value whole; for example, helo = -x applies "--helo=-x".
            try {
                parser.Apply({argument});
            } catch (const UsageError& e) {
                // The usage error is pointed at the setting's file and line, its own text kept.
                throw AccountsError(file.path() + ":" + std::to_string(setting.line) + ": " + e.Message());
            }
        }
    }
    // From here on, the command line's --pin clears the account's pins, and non-sending options
    // are noted for --batch.
    parser.account_pass = false;
    // The arguments are parsed a second time, now after the account, so their values overwrite or
    // add to the account's.
    parser.Apply(args);
    // All the combination checks run once, over account and command line together.
    return parser.Finish();
}

}  // namespace smtpclt::cli
