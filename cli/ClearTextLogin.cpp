#include "cli/ClearTextLogin.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "platform/TextUtils.h"

namespace smtpclt::cli {

namespace {

// The EHLO keyword that offers STARTTLS (RFC 3207 section 4) and the
// command that begins a login (RFC 4954 section 4), as the trace shows them.
const char* const kStartTlsKeyword = "STARTTLS";
const char* const kAuthLine = "> AUTH ";
const char* const kHelloLine = "< 250";

}  // namespace

bool IsLoopbackHost(const std::string& host) {
    if (platform::SameText(host, "localhost")) return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return false;
}

ClearTextLogin::ClearTextLogin(const std::string& host, smtp::Security security)
    : host_(host), applies_(security == smtp::Security::kNone && !IsLoopbackHost(host)) {}

std::string ClearTextLogin::Observe(const std::string& trace_line) {
    if (!applies_ || warned_) return "";
    if (trace_line.rfind(kHelloLine, 0) == 0 && trace_line.size() > 6) {
        std::string rest = platform::Trim(trace_line.substr(6));
        if (platform::SameText(platform::TakeUntil(rest, " "), kStartTlsKeyword)) starttls_offered_ = true;
        return "";
    }
    if (trace_line.rfind(kAuthLine, 0) != 0) return "";
    warned_ = true;
    std::string warning = "warning: the login to " + platform::PrintableText(host_) +
                          " goes without TLS; anyone on the way can read the password or token";
    if (starttls_offered_) warning += "; the server offers STARTTLS: use --tls starttls";
    return warning;
}

}  // namespace smtpclt::cli
