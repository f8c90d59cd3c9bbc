#include "app/ComposeRules.h"

#include <algorithm>

namespace smtpclt::app {

using smtp::Security;

bool HasOnlyDigitsAndDots(const std::string& text) {
    for (char c : text) {
        if (c != '.' && (c < '0' || c > '9')) return false;
    }
    return true;
}

std::string DisplayNameOfAddress(const std::string& from) {
    std::size_t at = from.find('@');
    return at == std::string::npos ? std::string() : from.substr(0, at);
}

std::string OneLineText(const std::string& text) {
    std::string out;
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
    const std::size_t first_digit = std::min(port.find_first_not_of('0'), port.size());
    // More than five significant digits is too large whatever they are.
    const bool too_long = port.size() - first_digit > 5;
    const long value = too_long ? kHighestPort + 1 : std::stol("0" + port.substr(first_digit));
    if (value >= 1 && value <= kHighestPort) return std::nullopt;
    return "The port " + port + " is not between 1 and " + std::to_string(kHighestPort) + ".";
}

namespace {

struct UsualPortRow {
    Security security;
    const char* port;
};

// The usual ports, one per security choice.
const UsualPortRow kUsualPorts[] = {
    {Security::kNone, "25"},
    {Security::kStartTls, "587"},
    {Security::kImplicitTls, "465"},
};

}  // namespace

std::string UsualPort(Security security) {
    for (const UsualPortRow& u : kUsualPorts)
        if (u.security == security) return u.port;
    return kUsualPorts[0].port;
}

std::string PortForSecurity(const std::string& port, Security chosen) {
    for (const UsualPortRow& u : kUsualPorts)
        if (port == u.port) return UsualPort(chosen);
    return port;
}

}  // namespace smtpclt::app
