#pragma once

namespace smtpclt::smtp {

enum class Security;

// The usual ports of a mail client.
inline constexpr int kRelayPort = 25;         // RFC 5321: SMTP, often blocked for clients
inline constexpr int kSubmissionPort = 587;   // RFC 6409 section 3.1: submission, STARTTLS
inline constexpr int kImplicitTlsPort = 465;  // RFC 8314 section 3.3: submission over TLS

// The usual port of a security choice: 25 for none, 587 for STARTTLS, 465 for
// TLS from the connect on.
int DefaultPort(Security security);

}  // namespace smtpclt::smtp
