#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace smtpclt::smtp {

// NOTIFY of RCPT (RFC 3461 section 4.1): NEVER alone, or any of SUCCESS,
// FAILURE and DELAY.
struct DsnNotify {
    bool never = false;
    bool success = false;
    bool failure = false;
    bool delay = false;

    // "NEVER", or the chosen ones joined by commas in the RFC's order.
    std::string Keyword() const;
};

// RET of MAIL (RFC 3461 section 4.3): the whole message or its header back.
enum class DsnReturn { kFull, kHeaders };

// What delivery status notifications the sender asks for; each part is
// passed on only to a server that offers DSN.
struct DsnOptions {
    std::optional<DsnNotify> notify;
    std::optional<DsnReturn> ret;
    // ENVID of MAIL (RFC 3461 section 4.4), sent as xtext.
    std::optional<std::string> envid;

    bool Requested() const { return notify || ret || envid; }
};

// xtext (RFC 3461 section 4): "+", "=" and every byte outside "!".."~" as
// "+" and two upper-case hex digits.
std::string XText(std::string_view text);

// Parses the words users give ("never", "success,failure,delay" in any
// order and case; "full", "hdrs" or "headers"). Raises std::invalid_argument
// naming what is wrong.
DsnNotify ParseDsnNotify(std::string_view text);
DsnReturn ParseDsnReturn(std::string_view text);

}  // namespace smtpclt::smtp
