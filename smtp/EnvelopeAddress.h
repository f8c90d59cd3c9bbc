#pragma once
#include <string>

namespace smtpclt::smtp {

// The path of MAIL FROM and RCPT TO for one mailbox, without the angle
// brackets: the address as it stands when its local part is a dot-atom, else
// with the local part as a quoted string ("john doe"@example.com).
std::string EnvelopeAddress(const std::string& address);

// Raises AddressError "Invalid character in address" when the address
// holds CR, LF or NUL, which would end the command line early.
void CheckEnvelopeAddress(const std::string& address);

}  // namespace smtpclt::smtp
