#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace smtpclt::smtp {

// What a server offers in its EHLO reply, read once from its keyword lines.
struct ServerExtensions {
    // RFC 3207: the session can be encrypted with STARTTLS.
    bool starttls = false;
    // RFC 4954: the login mechanisms of AUTH, upper case, each once, in order.
    std::vector<std::string> auth_schemes;
    // RFC 2920: commands may be sent in groups.
    bool pipelining = false;
    // RFC 6152: the body may hold 8-bit text ("BODY=8BITMIME").
    bool eight_bit_mime = false;
    // RFC 6531: addresses and headers may hold UTF-8.
    bool smtp_utf8 = false;
    // RFC 3461: delivery status notifications may be asked for.
    bool dsn = false;
    // RFC 3030: BDAT may replace DATA.
    bool chunking = false;
    // RFC 1870: SIZE is offered; the limit is 0 when the server names none.
    std::optional<std::int64_t> size_limit;

    // The keywords of the lines after the first (the server's name, RFC 5321
    // section 4.1.1.1) of an EHLO reply; no EHLO (or a refused one) offers
    // nothing.
    static ServerExtensions FromEhloLines(const std::vector<std::string>& lines);
};

}  // namespace smtpclt::smtp
