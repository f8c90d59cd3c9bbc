#include "smtp/ServerExtensions.h"

#include "platform/TextUtils.h"

namespace smtpclt::smtp {

namespace {

// EHLO keywords (RFC 5321 section 4.1.1.1: the first line is the greeting).
const char* const kPipelining = "PIPELINING";  // RFC 2920 section 3
const char* const kEightBitMime = "8BITMIME";  // RFC 6152 section 2
const char* const kSmtpUtf8 = "SMTPUTF8";      // RFC 6531 section 3.1
const char* const kChunking = "CHUNKING";      // RFC 3030 section 2
const char* const kSize = "SIZE";              // RFC 1870 section 4

}  // namespace

ServerExtensions ServerExtensions::FromEhloLines(const std::vector<std::string>& lines) {
    ServerExtensions offered;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string line = platform::Trim(lines[i]);
        const std::size_t blank = line.find(' ');
        const std::string keyword = platform::UpperCase(line.substr(0, blank));
        const std::string parameter =
            blank == std::string::npos ? "" : platform::Trim(line.substr(blank + 1));
        if (keyword == kPipelining) {
            offered.pipelining = true;
        } else if (keyword == kEightBitMime) {
            offered.eight_bit_mime = true;
        } else if (keyword == kSmtpUtf8) {
            offered.smtp_utf8 = true;
        } else if (keyword == kChunking) {
            offered.chunking = true;
        } else if (keyword == kSize) {
            // A limit that is no number, or too big to hold, limits nothing.
            std::int64_t limit = 0;
            for (char c : parameter) {
                if (c < '0' || c > '9' || limit > (INT64_MAX - 9) / 10) {
                    limit = 0;
                    break;
                }
                limit = limit * 10 + (c - '0');
            }
            offered.size_limit = limit;
        }
    }
    return offered;
}

}  // namespace smtpclt::smtp
