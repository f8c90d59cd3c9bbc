/*
 * Turns a sendmail-style argument list into a SendmailCommandLine in one left-to-right pass.
 * Non-option words become recipients, bare switches set flags, and value options take their value
 * from the same word or the next one. Any option outside the known sets ends parsing with a
 * UsageError naming it.
 */
#include "cli/SendmailCommandLine.h"

#include <set>
#include <stdexcept>

#include "cli/UsageError.h"
#include "platform/TextUtils.h"

namespace smtpclt::cli {

namespace {

const char kSendmailUsage[] =
    "Usage: smtpclt-sendmail [OPTION]... [--] [RECIPIENT]...\n"
    "Send the message on stdin as sendmail does, through the server of an account\n"
    "of smtpclt-send's accounts file.\n"
    "\n"
    "  -t                       recipients also from To, Cc and Bcc\n"
    "  -f, -r ADDRESS           envelope sender (default: the account's from, else\n"
    "                           USER@HOSTNAME); also picks the account whose from it is\n"
    "  -F NAME                  display name of the From field added when missing\n"
    "  -i, -oi                  accepted: a line holding only '.' never ends the message\n"
    "  -B 7BIT|8BITMIME         accepted; 8-bit text goes with BODY=8BITMIME anyway\n"
    "  -N LIST                  delivery status notifications: never, or a list of\n"
    "                           success, failure and delay; passed on when the\n"
    "                           server offers DSN\n"
    "  -R full|hdrs             what a notification brings back: the whole message\n"
    "                           or its header; passed on when the server offers DSN\n"
    "  -odi, -odb, -oem, -oee, -om, -m, -bm  accepted and ignored\n"
    "  -v                       the SMTP dialogue on stderr\n"
    "      --account NAME       the account to send with (default: the one whose from\n"
    "                           is the sender, else the file's 'default = NAME')\n"
    "      --config FILE        the accounts file (default\n"
    "                           $XDG_CONFIG_HOME/smtpclt/accounts.conf)\n"
    "      --dry-run            no network: print the message as it would follow DATA\n"
    "      --help               this text\n"
    "      --version            the program's version\n"
    "\n"
    "A recipient without a domain gets the account's domain, else that of the sender.\n"
    "Bcc and Resent-Bcc are removed from the message; Date, Message-ID and From are\n"
    "added when missing (raw_complete = off in the account turns that off).\n"
    "\n"
    "Exit status as smtpclt-send: 0 sent; 64 usage error or malformed address; 66 a\n"
    "file cannot be opened; 68 host not found; 69 connection refused, timed out or\n"
    "unavailable; 75 the server's 4xx reply; 76 the server's 5xx reply or a protocol\n"
    "error; 77 login refused; 78 the accounts file cannot be used; 74 other I/O error.\n";

// sendmail's switches that change nothing here.
const std::set<std::string> kIgnored = {"-i", "-oi", "-odi", "-odb", "-oem", "-oee", "-om", "-m", "-bm"};

}  // namespace

std::string SendmailUsageText() { return kSendmailUsage; }

SendmailCommandLine ParseSendmailCommandLine(const std::vector<std::string>& args) {
    SendmailCommandLine cl;
    bool operands_only = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Empty words and a lone "-" count as recipients, and after "--" every word does, even one
        // starting with '-'.
        if (operands_only || arg.empty() || arg[0] != '-' || arg == "-") {
            cl.recipients.push_back(arg);
            continue;
        }
        if (arg == "--") {
            operands_only = true;
            continue;
        }
        // Only exact matches are ignored, so "-odq" is rejected: it is not in the set and 'o' is
        // not a letter that takes a value.
        if (kIgnored.count(arg)) continue;
        if (arg == "-t") {
            cl.recipients_from_headers = true;
            continue;
        }
        if (arg == "-v") {
            cl.verbose = true;
            continue;
        }
        if (arg == "--dry-run" || arg == "--help" || arg == "--version") {
            (arg == "--dry-run" ? cl.dry_run : arg == "--help" ? cl.help : cl.version) = true;
            continue;
        }
        // Options with a value: "-f ADDR" or "-fADDR", "--account NAME" or "--account=NAME".
        std::string option = arg;
        std::optional<std::string> value;
        // The long form splits at the first '=', so "--account=a=b" gives option "--account" and
        // value "a=b"; without '=', the value is the next word.
        if (arg.rfind("--", 0) == 0) {
            const std::size_t eq = arg.find('=');
            if (eq != std::string::npos) value = arg.substr(eq + 1), option = arg.substr(0, eq);
            if (option != "--account" && option != "--config") throw UsageError("unknown option " + option);
        } else {
            // Bundled switches are not supported. "-fuser@x" gives option "-f" and value "user@x",
            // but "-ti" reaches here as option "-t" with value "i" and is rejected because 't'
            // takes no value.
            option = arg.substr(0, 2);
            if (arg.size() > 2) value = arg.substr(2);
            if (std::string("frFBNR").find(option[1]) == std::string::npos)
                throw UsageError("unknown option " + arg);
        }
        // The next word is taken whatever it looks like, so "-f -t" sets the sender to "-t" and
        // does not set -t.
        if (!value) {
            if (i + 1 >= args.size()) throw UsageError(option + " needs a value");
            value = args[++i];
        }
        // A repeated option overwrites the earlier value, so the last occurrence wins.
        if (option == "--account") {
            cl.account = *value;
        } else if (option == "--config") {
            cl.config = *value;
        } else if (option == "-f" || option == "-r") {
            cl.from = *value;
        } else if (option == "-F") {
            cl.full_name = *value;
        } else if (option == "-B") {
            // -B is checked for case-insensitive 7BIT or 8BITMIME and then dropped; nothing is
            // stored.
            const std::string type = platform::UpperCase(*value);
            if (type != "7BIT" && type != "8BITMIME")
                throw UsageError("-B: '" + *value + "' is not one of 7BIT, 8BITMIME");
        } else if (option == "-N" || option == "-R") {
            // The words smtpclt-send's --dsn-notify and --dsn-return take.
            try {
                if (option == "-N")
                    cl.dsn.notify = smtp::ParseDsnNotify(*value);
                else
                    cl.dsn.ret = smtp::ParseDsnReturn(*value);
            } catch (const std::invalid_argument& e) {
                // Only invalid_argument from the DSN parsers becomes a UsageError, prefixed with
                // the option, e.g. "-N: ...". Other exceptions pass through unchanged.
                throw UsageError(option + ": " + e.what());
            }
        }
    }
    // No recipient is required at this stage, so an empty list with no -t still parses
    // successfully.
    return cl;
}

}  // namespace smtpclt::cli
