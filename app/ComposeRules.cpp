#include "app/ComposeRules.h"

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

struct TUsualPort {
    TIdSMTPSecurity security;
    const char* port;
};

// The usual ports, one per security choice.
const TUsualPort kUsualPorts[] = {
    {TIdSMTPSecurity::seNone, "25"},
    {TIdSMTPSecurity::seStartTLS, "587"},
    {TIdSMTPSecurity::seImplicitTLS, "465"},
};

}  // namespace

std::string UsualPort(TIdSMTPSecurity security) {
    for (const TUsualPort& u : kUsualPorts)
        if (u.security == security) return u.port;
    return kUsualPorts[0].port;
}

std::string PortForSecurity(const std::string& port, TIdSMTPSecurity chosen) {
    for (const TUsualPort& u : kUsualPorts)
        if (port == u.port) return UsualPort(chosen);
    return port;
}
