#pragma once
#include <string>
#include <vector>

#include "platform/Error.h"

namespace smtpclt::mime {

// Raised by the address parser: "@ Outside address" for a second mailbox after
// an angle-bracket address, "Invalid character in address" for CR, LF or NUL.
class AddressError : public Error {
public:
    using Error::Error;
};

// One mailbox with its display name.
class EmailAddress {
public:
    std::string address;  // the mailbox, e.g. john@example.com
    std::string name;     // the display name

    // The text form: name (quoted when needed) and the angle-bracket address.
    std::string Text() const;
    // Parses one address text into address and name.
    void SetText(const std::string& value);

protected:
    // The address as written in the text form (local part quoted when needed).
    std::string FormattedAddress() const;
};

// The entries of a comma- or semicolon-separated text as a person types it
// in a box: each entry read as SetText reads one, group names dropped, and
// entries that read back empty or "<>" left out (a lone entry is kept
// whatever it holds). Raises AddressError for the first entry it cannot read.
std::vector<EmailAddress> ParseAddressList(const std::string& text);

}  // namespace smtpclt::mime
