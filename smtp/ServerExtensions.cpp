#include "smtp/ServerExtensions.h"

#include <algorithm>

#include "platform/TextUtils.h"

namespace smtpclt::smtp {

namespace {

// EHLO keywords (RFC 5321 section 4.1.1.1: the first line is the greeting).
const char* const kStartTls = "STARTTLS";      // RFC 3207 section 4
const char* const kAuth = "AUTH";              // RFC 4954 section 3
const char* const kPipelining = "PIPELINING";  // RFC 2920 section 3
const char* const kEightBitMime = "8BITMIME";  // RFC 6152 section 2
const char* const kSmtpUtf8 = "SMTPUTF8";      // RFC 6531 section 3.1
const char* const kChunking = "CHUNKING";      // RFC 3030 section 2
const char* const kSize = "SIZE";              // RFC 1870 section 4
const char* const kDsn = "DSN";                // RFC 3461 section 4

// A limit that is no number, or too big to hold, limits nothing.
std::int64_t SizeLimit(const std::string& parameter) {
    std::int64_t limit = 0;
    for (char c : parameter) {
        if (c < '0' || c > '9' || limit > (INT64_MAX - 9) / 10) return 0;
        limit = limit * 10 + (c - '0');
    }
    return limit;
}

// The mechanism names after AUTH; "AUTH=" is the form of early servers, and
// some put "=" between the names too.
void AddAuthSchemes(std::string names, std::vector<std::string>& schemes) {
    std::replace(names.begin(), names.end(), '=', ' ');
    while (!names.empty()) {
        const std::string name = platform::UpperCase(platform::TakeUntil(names, " ", true, true));
        if (!name.empty() && std::find(schemes.begin(), schemes.end(), name) == schemes.end())
            schemes.push_back(name);
    }
}

}  // namespace

ServerExtensions ServerExtensions::FromEhloLines(const std::vector<std::string>& lines) {
    ServerExtensions offered;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string line = platform::Trim(lines[i]);
        const std::size_t end = line.find_first_of(" =");
        const std::string keyword = platform::UpperCase(line.substr(0, end));
        const std::string parameter = end == std::string::npos ? "" : platform::Trim(line.substr(end + 1));
        // Only AUTH may be followed by "=".
        if (end != std::string::npos && line[end] == '=' && keyword != kAuth) continue;
        if (keyword == kStartTls) {
            offered.starttls = true;
        } else if (keyword == kAuth) {
            AddAuthSchemes(parameter, offered.auth_schemes);
        } else if (keyword == kPipelining) {
            offered.pipelining = true;
        } else if (keyword == kEightBitMime) {
            offered.eight_bit_mime = true;
        } else if (keyword == kSmtpUtf8) {
            offered.smtp_utf8 = true;
        } else if (keyword == kChunking) {
            offered.chunking = true;
        } else if (keyword == kDsn) {
            offered.dsn = true;
        } else if (keyword == kSize) {
            offered.size_limit = SizeLimit(parameter);
        }
    }
    return offered;
}

}  // namespace smtpclt::smtp
