#pragma once

namespace smtpclt::mime {

// The header field names the system writes, each with the RFC that defines it.
namespace header_names {
inline constexpr char kFrom[] = "From";         // RFC 5322 section 3.6.2
inline constexpr char kSender[] = "Sender";     // RFC 5322 section 3.6.2
inline constexpr char kReplyTo[] = "Reply-To";  // RFC 5322 section 3.6.2
inline constexpr char kTo[] = "To";             // RFC 5322 section 3.6.3
inline constexpr char kCc[] = "Cc";             // RFC 5322 section 3.6.3
inline constexpr char kBcc[] = "Bcc";           // RFC 5322 section 3.6.3: never written; --raw takes it out
inline constexpr char kSubject[] = "Subject";   // RFC 5322 section 3.6.5
inline constexpr char kReferences[] = "References";                              // RFC 5322 section 3.6.4
inline constexpr char kMessageId[] = "Message-ID";                               // RFC 5322 section 3.6.4
inline constexpr char kInReplyTo[] = "In-Reply-To";                              // RFC 5322 section 3.6.4
inline constexpr char kDate[] = "Date";                                          // RFC 5322 section 3.6.1
inline constexpr char kMimeVersion[] = "MIME-Version";                           // RFC 2045 section 4
inline constexpr char kContentType[] = "Content-Type";                           // RFC 2045 section 5
inline constexpr char kContentTransferEncoding[] = "Content-Transfer-Encoding";  // RFC 2045 section 6
inline constexpr char kContentDisposition[] = "Content-Disposition";             // RFC 2183
inline constexpr char kContentId[] = "Content-ID";                               // RFC 2045 section 7
// RFC 5322 section 3.6.6: a prepared message loses it as it loses Bcc.
inline constexpr char kResentBcc[] = "Resent-Bcc";
// Optional fields (RFC 5322 section 3.6.8), read by common mail programs.
inline constexpr char kXPriority[] = "X-Priority";
inline constexpr char kXLibrary[] = "X-Library";
inline constexpr char kXMailer[] = "X-Mailer";
}  // namespace header_names

}  // namespace smtpclt::mime
