#include "cli/ClearTextLogin.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "platform/TextUtils.h"

namespace smtpclt::cli {

namespace {

// The hello, the command that begins a login (RFC 4954 section 4) and a
// line of a reply, as the trace shows them: "< 250-text", "< 250 text".
const char* const kEhloLine = "> EHLO ";
const char* const kAuthLine = "> AUTH ";
const char* const kReplyLine = "< ";
constexpr std::size_t kReplyTextAt = 6;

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
    if (trace_line.rfind(kEhloLine, 0) == 0) {
        hello_lines_.clear();
        reading_hello_ = true;
        return "";
    }
    if (reading_hello_ && trace_line.rfind(kReplyLine, 0) == 0) {
        // The reply to EHLO, read as the session reads it, once complete.
        const bool last = trace_line.size() <= kReplyTextAt || trace_line[kReplyTextAt - 1] != '-';
        hello_lines_.push_back(trace_line.size() > kReplyTextAt ? trace_line.substr(kReplyTextAt) : "");
        if (last) {
            reading_hello_ = false;
            starttls_offered_ =
                trace_line[2] == '2' && smtp::ServerExtensions::FromEhloLines(hello_lines_).starttls;
        }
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
