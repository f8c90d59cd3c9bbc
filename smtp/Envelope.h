#pragma once
#include <string>
#include <vector>

namespace smtpclt::mime {
class Message;
}  // namespace smtpclt::mime

namespace smtpclt::smtp {

// The addresses of MAIL FROM and RCPT TO (RFC 5321 section 3.3), apart from
// the message's header fields.
struct Envelope {
    std::string from;
    std::vector<std::string> recipients;

    // From, then To, Cc and Bcc in that order.
    static Envelope Of(const mime::Message& message);
};

}  // namespace smtpclt::smtp
