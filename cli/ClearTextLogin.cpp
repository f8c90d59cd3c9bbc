/*
 * Decides from the host text alone whether the warning can apply, then gives it at most once per
 * object, at the first login without TLS.
 */
#include "cli/ClearTextLogin.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "platform/TextUtils.h"

namespace smtpclt::cli {

bool IsLoopbackHost(const std::string& host) {
    if (platform::SameText(host, "localhost")) return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return false;
}

ClearTextLogin::ClearTextLogin(const std::string& host) : host_(host), applies_(!IsLoopbackHost(host)) {}

std::string ClearTextLogin::Observe(const smtp::LoginStart& login) {
    // warned_ is set only when a warning is returned, so an encrypted login first does not use up
    // the one warning.
    if (!applies_ || warned_ || login.encrypted) return "";
    warned_ = true;
    std::string warning = "warning: the login to " + platform::PrintableText(host_) +
                          " goes without TLS; anyone on the way can read the password or token";
    if (login.starttls_offered) warning += "; the server offers STARTTLS: use --tls starttls";
    return warning;
}

}  // namespace smtpclt::cli
