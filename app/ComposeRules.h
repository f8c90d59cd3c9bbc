#pragma once
#include <optional>
#include <string>

#include "smtp/SmtpClient.h"

namespace smtpclt::app {

// The small rules of the compose window's fields, free of any widget.

// True when every character is "." or a digit "0" to "9"; true for "".
bool HasOnlyDigitsAndDots(const std::string& text);

// What the From Display box gets when the From box is left: the text before
// the first "@", empty when there is none.
std::string DisplayNameOfAddress(const std::string& from);

// A text with its line breaks (CR LF, CR or LF, and runs of them) as single
// blanks, and none at either end: the status bar shows one line.
std::string OneLineText(const std::string& text);

// The usual port of a security choice: 25 for none, 587 for STARTTLS, 465 for
// TLS from the connect on.
std::string UsualPort(smtp::Security security);

// The port box's text after the security choice became chosen: that choice's
// usual port when the box holds the usual port of a choice, else unchanged
// (a port the user typed stays).
std::string PortForSecurity(const std::string& port, smtp::Security chosen);

// Why the port box's text cannot be a TCP port: a whole number outside 1 to
// 65535 (RFC 793 gives ports 16 bits; 0 names none). Other texts are left to
// the send, which reports them.
std::optional<std::string> PortProblem(const std::string& port);

// The port box's text as the port of a send (blanks around it and "0x" hex
// taken); raises platform::ConversionError, whose message names the text,
// for any other text.
int PortNumber(const std::string& port);

// The server box's text as a host to connect to: the brackets of an IPv6
// literal (RFC 3986 section 3.2.2, "[::1]") dropped, anything else as given;
// none when the text opens a bracket without holding an IPv6 address in it.
std::optional<std::string> ServerHost(const std::string& text);

}  // namespace smtpclt::app
