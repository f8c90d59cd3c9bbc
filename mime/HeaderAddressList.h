#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "mime/EmailAddress.h"

namespace smtpclt::mime {

// The mailboxes of an address-list field value (From, To, Cc, Bcc, Sender,
// Resent-*) as RFC 5322 section 3.4 writes it: display names, quoted
// strings, comments and folding white space, groups (their members count, the
// group name does not; section 3.4) and the empty entries of section 4.4.
// A source route ("<@relay:b@y>") is dropped (RFC 5321 section 4.1.1.3).
//
// Unlike ParseAddressList, which reads what a person types in
// a box and takes what it can, this refuses anything it cannot read: an
// envelope built from a guess would send mail to the wrong place. Each
// address comes back as local-part@domain (the local part quoted when it is
// not a dot-atom) with its display name. Raises AddressError.
std::vector<EmailAddress> ParseHeaderAddressList(std::string_view text);

}  // namespace smtpclt::mime
