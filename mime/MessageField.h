#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"

namespace smtpclt::mime {

// A header field the user gives that cannot go into the message; the text
// names the field and the reason.
class MessageFieldError : public Error {
public:
    using Error::Error;
};

// One header field a user adds, "Name: value", unfolded.
struct MessageField {
    std::string name;
    std::string value;
};

// Whether the text can name a header field: one or more printable ASCII
// characters other than ":" (RFC 5322 section 2.2).
bool IsFieldName(std::string_view name);

// Parses "Name: value" and checks it: the name printable ASCII without ":"
// or blanks (RFC 5322 section 2.2), a value without CR or LF (the folder
// makes the line breaks), and none of the fields the program writes
// itself from other settings (Bcc, MIME-Version, Content-*). A Message-ID,
// In-Reply-To or References value must hold msg-ids only, a Date value
// ASCII text. Raises MessageFieldError.
MessageField ParseMessageField(const std::string& text);

// Whether a message holds at most one field of that name (RFC 5322 section
// 3.6): Date, From, Sender, Reply-To, To, Cc, Subject, Message-ID,
// In-Reply-To, References.
bool OccursOnce(const std::string& name);

// The fields of a header block, one entry per field, its continuation lines
// unfolded (RFC 5322 section 2.2.3); blank lines are skipped. Raises MessageFieldError for a line that
// starts with a blank before any field.
std::vector<std::string> SplitHeaderBlock(const std::string& block);

}  // namespace smtpclt::mime
