/*
 * Pure string helpers for the compose window's fields: a digit check, a display name cut from the
 * From address, line breaks joined, the port box checked, converted and kept in step with the
 * security choice, and the server box made a host.
 */
#include "app/ComposeRules.h"

#include <algorithm>

#include "net/Resolver.h"
#include "platform/IntConvert.h"
#include "smtp/Ports.h"

namespace smtpclt::app {

using smtp::Security;

bool HasOnlyDigitsAndDots(const std::string& text) {
    for (char c : text) {
        if (c != '.' && (c < '0' || c > '9')) return false;
    }
    return true;
}

std::string DisplayNameOfAddress(const std::string& from) {
    // Only the first "@" splits, so "a@b@c" gives "a".
    std::size_t at = from.find('@');
    return at == std::string::npos ? std::string() : from.substr(0, at);
}

std::string OneLineText(const std::string& text) {
    std::string out;
    // Breaks only set this flag: a blank goes in before the next other character, and only after
    // some text, so "\r\na\r\n\nb\n" gives "a b".
    bool pending_break = false;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            pending_break = true;
            continue;
        }
        if (pending_break && !out.empty()) out += ' ';
        pending_break = false;
        out += c;
    }
    return out;
}

std::optional<std::string> PortProblem(const std::string& port) {
    constexpr long kHighestPort = 65535;
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    // An all-zero text gives its own size here, so "000" leaves nothing; the "0" prefixed below
    // keeps stol from an empty text and yields 0, which is refused.
    const std::size_t first_digit = std::min(port.find_first_not_of('0'), port.size());
    // More than five significant digits is too large whatever they are.
    const bool too_long = port.size() - first_digit > 5;
    // The cap keeps stol from overflowing: "1234567" becomes 65536 without parsing and is refused.
    const long value = too_long ? kHighestPort + 1 : std::stol("0" + port.substr(first_digit));
    if (value >= 1 && value <= kHighestPort) return std::nullopt;
    return "The port " + port + " is not between 1 and " + std::to_string(kHighestPort) + ".";
}

int PortNumber(const std::string& port) { return platform::StrToInt(port); }

namespace {

// One row per security choice, in the order of the choices.
const Security kSecurities[] = {Security::kNone, Security::kStartTls, Security::kImplicitTls};

}  // namespace

std::string UsualPort(Security security) { return std::to_string(smtp::DefaultPort(security)); }

std::string PortForSecurity(const std::string& port, Security chosen) {
    for (Security security : kSecurities)
        if (port == UsualPort(security)) return UsualPort(chosen);
    return port;
}

std::optional<std::string> ServerHost(const std::string& text) {
    if (text.empty() || text.front() != '[') return text;
    const std::string bare = net::Resolver::BareHost(text);
    if (bare.find_first_of("[]") != std::string::npos || bare.find(':') == std::string::npos ||
        !net::Resolver::IsAddressLiteral(bare))
        return std::nullopt;
    return bare;
}

}  // namespace smtpclt::app
