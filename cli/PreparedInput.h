#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/Sender.h"
#include "mime/PreparedMessage.h"

namespace smtpclt::cli {

// A prepared message and the recipients its header adds to the envelope.
struct Prepared {
    mime::PreparedMessage message;
    std::vector<std::string> header_recipients;
};

// How a prepared message is taken (--raw, and each message of --batch).
struct PreparedRules {
    // Sender (or From), To, Cc and Bcc join the envelope; Bcc and Resent-Bcc leave the message.
    bool envelope_from_headers = false;
    // No field is added to the message.
    bool raw_as_is = false;
    // Bcc and Resent-Bcc leave the message even when the envelope is not taken from it (a sendmail).
    bool always_remove_bcc = false;
    // A header recipient without a domain gets this one.
    std::optional<std::string> local_domain;
    // Starts each UsageError text ("--raw: the message is empty").
    std::string label = "--raw";
};

// The message of a text, checked and completed. fields are the request as
// given (-f and the recipients of -t/-c/-b); with envelope_from_headers and
// no -f its from is set from the Sender or From field. Unless raw_as_is,
// the fields the message lacks are added. Raises UsageError when the text is
// empty or gives no sender or no recipient. Depends on nothing but its
// arguments, so each message of a batch gets its own copy of the request.
Prepared PrepareMessage(std::string text, app::SendRequest& fields, const PreparedRules& rules,
                        const app::Sender& sender);

}  // namespace smtpclt::cli
