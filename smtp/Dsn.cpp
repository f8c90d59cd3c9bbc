/*
 * Builds and parses the delivery status notification values of RFC 3461. Keyword turns a
 * DsnNotify's flags into the NOTIFY value, XText encodes text for ENVID, and the two parsers turn
 * user words into DsnNotify or DsnReturn. Keyword and ParseDsnNotify share the same keyword
 * constants, so a parsed word is written back in the same spelling. Both parsers raise
 * std::invalid_argument on any word they do not know.
 */
#include "smtp/Dsn.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/TextUtils.h"

namespace smtpclt::smtp {

namespace {

// RFC 3461 section 4.1.
constexpr char kNever[] = "NEVER";
constexpr char kSuccess[] = "SUCCESS";
constexpr char kFailure[] = "FAILURE";
constexpr char kDelay[] = "DELAY";

}  // namespace

std::string DsnNotify::Keyword() const {
    if (never) return kNever;
    std::string keyword;
    // The initializer list fixes the output order whatever order the user gave. For example, with
    // failure and delay set the result is "FAILURE,DELAY". With no flag set, the result is empty.
    for (const auto& [chosen, word] : {std::pair{success, kSuccess}, {failure, kFailure}, {delay, kDelay}}) {
        if (!chosen) continue;
        if (!keyword.empty()) keyword += ',';
        keyword += word;
    }
    return keyword;
}

std::string XText(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // For example, "a+b" becomes "a+2Bb", a space (0x20) becomes "+20", and byte 0xC3 becomes
        // "+C3".
        if (byte >= '!' && byte <= '~' && byte != '+' && byte != '=') {
            out += c;
        } else {
            out += '+';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

DsnNotify ParseDsnNotify(std::string_view text) {
    DsnNotify notify;
    std::size_t start = 0;
    // The "<=" makes the loop also read the piece after the last comma. When no comma is left,
    // find gives npos, which min clamps to size, and start then moves past size to end the loop.
    // Empty text, a doubled comma or a trailing comma each give an empty word, which is rejected.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string word =
            platform::UpperCase(platform::Trim(std::string(text.substr(start, comma - start))));
        if (word == kNever) {
            notify.never = true;
        } else if (word == kSuccess) {
            notify.success = true;
        } else if (word == kFailure) {
            notify.failure = true;
        } else if (word == kDelay) {
            notify.delay = true;
        } else {
            throw std::invalid_argument("'" + std::string(text) +
                                        "' is not never, or a list of success, failure and delay");
        }
        start = comma + 1;
    }
    // NEVER excludes the others (RFC 3461 section 4.1).
    if (notify.never && (notify.success || notify.failure || notify.delay))
        throw std::invalid_argument("never cannot be combined with success, failure or delay");
    return notify;
}

DsnReturn ParseDsnReturn(std::string_view text) {
    // The match ignores case and surrounding blanks, and "hdrs" and "headers" both give kHeaders.
    const std::string word = platform::LowerCase(platform::Trim(std::string(text)));
    if (word == "full") return DsnReturn::kFull;
    if (word == "hdrs" || word == "headers") return DsnReturn::kHeaders;
    throw std::invalid_argument("'" + std::string(text) + "' is not full or headers");
}

}  // namespace smtpclt::smtp
