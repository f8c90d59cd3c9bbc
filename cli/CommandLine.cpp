#include "cli/CommandLine.h"

#include <functional>
#include <map>

#include "cli/UsageError.h"
#include "net/Resolver.h"
#include "platform/IntConvert.h"

namespace smtpclt::cli {

using app::SendRequest;
using mime::MessagePriority;
using platform::ConversionError;
using platform::StrToInt;
using smtp::AuthMechanism;
using smtp::Security;

namespace {

// The usual port of each security mode, used when -p is not given.
const char* const kPlainPort = "25";
const char* const kStartTLSPort = "587";
const char* const kImplicitTLSPort = "465";
constexpr int kDefaultConnectTimeout = 10000;
constexpr int kDefaultReadTimeout = 60000;
const char* const kListJoin = ", ";

const char kUsage[] =
    "Usage: smtpclt-send [OPTION]...\n"
    "Send one mail message through an SMTP server.\n"
    "\n"
    "  -s, --server HOST        SMTP server (required unless --dry-run)\n"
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
    "                           --password-file FILE, else the environment variable\n"
    "                           SMTPCLT_PASSWORD, else a prompt without echo when\n"
    "                           stdin is a terminal\n"
    "      --password-file FILE the password, on the first line of FILE\n"
    "      --auth auto|plain|login|xoauth2  login mechanism; auto (default): XOAUTH2\n"
    "                           when a token is given, else PLAIN when the server\n"
    "                           offers it, else LOGIN when offered, else no login.\n"
    "                           A mechanism named here must be offered\n"
    "      --oauth-token-file FILE  OAuth 2.0 bearer token for XOAUTH2, on the first\n"
    "                           line of FILE; else the environment variable\n"
    "                           SMTPCLT_OAUTH_TOKEN. Never taken from the command line\n"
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
    "      --timeout MS         connect time-out, default 10000\n"
    "      --read-timeout MS    longest wait for the server, default 60000 (0: none)\n"
    "      --dry-run            no network: print the message as it would follow DATA\n"
    "                           to a server that offers no extension (8-bit text as\n"
    "                           quoted-printable)\n"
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
    "Exit status: 0 sent (with --check: connected and logged in); 64 usage error or\n"
    "malformed address; 66 a file cannot be opened; 68 host not found; 69 connection\n"
    "refused, timed out or unavailable;\n"
    "75 the server's 4xx reply; 76 the server's 5xx reply, a protocol or TLS error,\n"
    "or a login mechanism the server does not offer;\n"
    "77 login refused; 74 any other input/output error.\n";

const char kVersion[] = "smtpclt-send 1.0\n";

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

void Append(std::string& list, const std::string& text) {
    if (!list.empty()) list += kListJoin;
    list += text;
}

}  // namespace

std::string UsageText() { return kUsage; }
std::string VersionText() { return kVersion; }

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    SendRequest& f = cl.fields;
    f.port = kPlainPort;
    f.from_name.reset();
    f.connect_timeout = kDefaultConnectTimeout;
    f.read_timeout = kDefaultReadTimeout;
    bool server_given = false;
    std::optional<std::string> body;

    using Setter = std::function<void(const std::string& option, const std::string& value)>;
    // Options that take a value, by every name they go by.
    const std::map<std::string, Setter> valued = [&] {
        std::map<std::string, Setter> m;
        auto add = [&m](std::initializer_list<const char*> names, Setter set) {
            for (const char* n : names) m[n] = set;
        };
        add({"-s", "--server"}, [&](auto& o, auto& v) { f.host = ServerHost(o, v), server_given = true; });
        add({"-p", "--port"},
            [&](auto& o, auto& v) { NumberOf(o, v, 1, 65535), f.port = v, cl.port_given = true; });
        add({"--tls"}, [&](auto& o, auto& v) {
            static const std::map<std::string, Security> kModes = {{"none", Security::kNone},
                                                                   {"starttls", Security::kStartTls},
                                                                   {"implicit", Security::kImplicitTls}};
            auto it = kModes.find(v);
            if (it == kModes.end())
                throw UsageError(o + ": '" + v + "' is not one of none, starttls, implicit");
            f.security = it->second;
        });
        add({"--cafile"}, [&](auto&, auto& v) { f.ca_file = v; });
        add({"--helo"}, [&](auto&, auto& v) { f.helo_name = v; });
        add({"-u", "--user"}, [&](auto&, auto& v) { f.username = v; });
        add({"--password-file"}, [&](auto&, auto& v) { cl.password_file = v; });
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
            f.auth = it->second;
        });
        add({"-f", "--from"}, [&](auto&, auto& v) { f.from = v; });
        add({"--from-name"}, [&](auto&, auto& v) { f.from_name = v; });
        add({"-t", "--to"}, [&](auto&, auto& v) { Append(f.to, v); });
        add({"-c", "--cc"}, [&](auto&, auto& v) { Append(f.cc, v); });
        add({"-b", "--bcc"}, [&](auto&, auto& v) { Append(f.bcc, v); });
        add({"-r", "--reply-to"}, [&](auto&, auto& v) { Append(f.reply_to, v); });
        add({"-S", "--subject"}, [&](auto&, auto& v) { f.subject = v; });
        add({"-a", "--attach"}, [&](auto&, auto& v) { f.attachments.push_back(v); });
        add({"--body"}, [&](auto& o, auto& v) {
            if (body) throw UsageError(o + " given twice");
            body = v;
        });
        add({"--body-file"}, [&](auto& o, auto& v) {
            if (cl.body_file) throw UsageError(o + " given twice");
            cl.body_file = v;
        });
        add({"--encoding"}, [&](auto& o, auto& v) {
            static const std::map<std::string, std::string> kLayouts = {
                {"mime", "MIME"}, {"uue", "UUE"}, {"xxe", "XXE"}};
            auto it = kLayouts.find(v);
            if (it == kLayouts.end()) throw UsageError(o + ": '" + v + "' is not one of mime, uue, xxe");
            f.attachment_encoding = it->second;
        });
        add({"--priority"},
            [&](auto& o, auto& v) { f.priority = static_cast<MessagePriority>(NumberOf(o, v, 1, 5) - 1); });
        add({"--timeout"}, [&](auto& o, auto& v) { f.connect_timeout = NumberOf(o, v, 0, INT32_MAX); });
        add({"--read-timeout"}, [&](auto& o, auto& v) { f.read_timeout = NumberOf(o, v, 0, INT32_MAX); });
        return m;
    }();
    const std::map<std::string, bool*> flags = {
        {"--html", &f.html},    {"--dry-run", &cl.dry_run},   {"--trace", &cl.trace},
        {"--check", &cl.check}, {"--insecure", &cl.insecure}, {"-h", &cl.help},
        {"--help", &cl.help},   {"--version", &cl.version},
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string option = args[i];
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
        if (auto flag = flags.find(option); flag != flags.end()) {
            if (value) throw UsageError(option + " takes no value");
            *flag->second = true;
            continue;
        }
        auto setter = valued.find(option);
        if (setter == valued.end()) {
            if (option == "--password")
                throw UsageError(
                    "a password is never taken from the command line; use SMTPCLT_PASSWORD or "
                    "--password-file");
            if (option == "--oauth-token" || option == "--token")
                throw UsageError(
                    "a token is never taken from the command line; use SMTPCLT_OAUTH_TOKEN or "
                    "--oauth-token-file");
            if (option.empty() || option[0] != '-') throw UsageError("unexpected argument '" + args[i] + "'");
            throw UsageError("unknown option " + option);
        }
        if (!value) {
            if (i + 1 >= args.size()) throw UsageError(option + " needs a value");
            value = args[++i];
        }
        setter->second(option, *value);
    }
    if (cl.help || cl.version) return cl;
    if (body && cl.body_file) throw UsageError("--body and --body-file cannot be used together");
    if (body) {
        f.body = *body;
        cl.body_given = true;
    }
    if (cl.check && cl.dry_run) throw UsageError("--check and --dry-run cannot be used together");
    if (!server_given && !cl.dry_run) throw UsageError("no server given (--server)");
    if (f.security == Security::kNone && (cl.insecure || !f.ca_file.empty()))
        throw UsageError(std::string(cl.insecure ? "--insecure" : "--cafile") +
                         " needs --tls starttls or --tls implicit");
    if (f.username.empty() && (cl.oauth_token_file || f.auth != AuthMechanism::kAuto))
        throw UsageError(std::string(cl.oauth_token_file ? "--oauth-token-file" : "--auth") +
                         " needs --user");
    if (cl.oauth_token_file && (f.auth == AuthMechanism::kPlain || f.auth == AuthMechanism::kLogin))
        throw UsageError("--oauth-token-file needs --auth xoauth2 or auto");
    f.verify_certificate = !cl.insecure;
    if (!cl.port_given)
        f.port = f.security == Security::kStartTls      ? kStartTLSPort
                 : f.security == Security::kImplicitTls ? kImplicitTLSPort
                                                        : kPlainPort;
    return cl;
}

}  // namespace smtpclt::cli
