#include "app/ComposeRules.h"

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
