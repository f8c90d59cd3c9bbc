#pragma once
#include <string>

#include "platform/Error.h"

namespace smtpclt::mime {
class Message;
}  // namespace smtpclt::mime

namespace smtpclt::smtp {

struct Envelope;

// A mailbox whose local part is in UTF-8, for a server that does not offer
// SMTPUTF8: there is no ASCII form of it (RFC 6531 section 3.2).
class Utf8AddressError : public Error {
public:
    explicit Utf8AddressError(const std::string& address);
};

// The path of MAIL FROM and RCPT TO for one mailbox, without the angle
// brackets: the address as it stands when its local part is a dot-atom, else
// with the local part as a quoted string ("john doe"@example.com). A domain
// in UTF-8 goes as its A-labels, with SMTPUTF8 or without (RFC 6531 section
// 3.2 leaves it to the client); one with no ASCII form raises AddressError.
// Checked as CheckEnvelopeAddress says, after every conversion.
std::string EnvelopeAddress(const std::string& address);

// Raises AddressError, naming the address, unless EnvelopeAddress can make
// a path of it that says nothing more: one '@' outside a quoted local part
// (or "postmaster" alone), no control character anywhere (C1 included), and
// a domain that after the IDNA conversion is a host name or an address
// literal (mime::CheckAsciiDomain), so nothing that conversion maps to ASCII
// can close the path or add a parameter. CR, LF and NUL give "Invalid
// character in address: ..."
void CheckEnvelopeAddress(const std::string& address);

// Checks every address of the transaction, envelope and header fields, before
// MAIL: each domain must have an ASCII form (else AddressError), and a local
// part in UTF-8 needs a server that offers SMTPUTF8 (else Utf8AddressError).
// True when the transaction is to use SMTPUTF8: the server offers it and some
// address holds UTF-8.
bool CheckUtf8Addresses(const Envelope& envelope, const mime::Message& message, bool server_offers_utf8);

}  // namespace smtpclt::smtp
