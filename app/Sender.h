#pragma once
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/DeliveryRecord.h"
#include "app/InlineImages.h"
#include "app/RetryPolicy.h"
#include "mime/AttachmentLayout.h"
#include "mime/Message.h"
#include "mime/MessageField.h"
#include "mime/MessageId.h"
#include "mime/PreparedMessage.h"
#include "net/PublicKeyPin.h"
#include "smtp/Dsn.h"
#include "smtp/Failure.h"
#include "smtp/Ports.h"
#include "smtp/SmtpClient.h"

namespace smtpclt::app {

// What the compose window (and the command line) give for one send. Texts are
// UTF-8. The defaults are the window's.
struct SendRequest {
    std::string host;
    int port = smtp::kRelayPort;
    std::string username;  // empty: no login, the password is ignored
    std::string password;
    std::string oauth_token;  // XOAUTH2 bearer token; empty: none
    smtp::AuthMechanism auth = smtp::AuthMechanism::kAuto;
    std::string helo_name;  // empty: the local host name
    std::string from;       // parsed as one address
    // Replaces the parsed display name; the window always gives it (an empty
    // box means no name), the command line only when asked.
    std::optional<std::string> from_name = std::string();
    std::string reply_to;
    std::string to;
    std::string cc;
    std::string bcc;
    std::string subject;
    std::string body;   // the whole text as one entry; its line breaks stay inside
    bool html = false;  // body is HTML, sent alone (or beside inline images)
    // An HTML rendering beside body: multipart/alternative with body the text
    // (empty: no text part) first and this HTML last, the one readers prefer.
    std::optional<std::string> html_body;
    // With html_body and an empty body: the text part is made from the HTML.
    bool text_from_html = false;
    // Images the HTML shows by "cid:", sent beside it in multipart/related.
    std::vector<InlineImage> inline_images;
    std::vector<std::string> attachments;  // file paths, opened when the message is written
    mime::AttachmentLayout attachment_layout = mime::AttachmentLayout::kMime;
    mime::MessagePriority priority = mime::MessagePriority::kNormal;
    std::string mail_agent;
    // The connect and each wait for the server; none: no limit.
    std::optional<std::chrono::milliseconds> connect_timeout = std::chrono::milliseconds(300);
    std::optional<std::chrono::milliseconds> read_timeout;
    smtp::Security security = smtp::Security::kNone;
    std::string ca_file;             // further trusted authorities; the system's always count
    bool verify_certificate = true;  // false only on the user's explicit request
    // A client certificate (PEM) for a server that asks for one, its key
    // (empty: in cert_file) and the key's passphrase (none: not encrypted).
    std::string cert_file;
    std::string key_file;
    std::optional<std::string> key_passphrase;
    // The server's public key must match one of these; empty: no pinning.
    std::vector<net::PublicKeyPin> pins;
    // Header fields in their order (mime::ParseMessageField checks each): one
    // that occurs once in a message replaces what the boxes above give (and
    // so the envelope follows a To, Cc or From here); the others are added.
    // A Message-ID here is kept; without one each message gets a new one.
    std::vector<mime::MessageField> header_fields;
    // Deliver to the recipients the server takes when it refuses some;
    // false: all or nothing.
    bool rcpt_allowfails = false;
    // Delivery status notifications, for a server that offers DSN.
    smtp::DsnOptions dsn;
    // The proxy the connection goes through; none: straight to the server.
    std::optional<net::ProxySettings> proxy;
    // Only addresses of this family are tried (the proxy's, with one); none: both.
    std::optional<net::AddressFamily> ip_family;
    // The local address every connect binds to; none: the system's choice.
    std::optional<std::string> source_address;
};

// The texts of the fields as the message finally writes them: the boxes of
// the request, each replaced by a header field of its name when one is given.
struct WrittenFields {
    std::string from;
    std::optional<std::string> from_name;  // none: the name parsed from from
    std::string reply_to;
    std::string to;
    std::string cc;
    std::string subject;
    std::string sender;
    std::string date;        // empty: the moment of sending
    std::string message_id;  // empty: a new one
    std::string in_reply_to;
    std::string references;
    std::vector<mime::MessageField> added;  // the fields that may repeat, in order

    // Raises mime::MessageFieldError for a header field that cannot be written.
    static WrittenFields Of(const SendRequest& fields);
};

// How one send ended; also how a check of the server ended (sent: all of it
// succeeded; no status line).
struct SendResult {
    bool sent = false;
    // The status line: the date and time, then " : Message Sent!" or " : " and
    // the error's message.
    std::string status_text;
    // The error of the guarded part, when the send failed.
    std::exception_ptr failure;
    // An error of the final QUIT and close, after the outcome was decided.
    std::exception_ptr close_failure;
    // What usually helps after the failure, for the front end to word.
    smtp::Remedy remedy = smtp::Remedy::kNone;
    // The message's record: its status, the refused recipients, the
    // server's last reply (a check of the server leaves it empty).
    DeliveryRecord record;
};

// A failure another attempt will follow.
struct RetryNotice {
    const std::exception& failure;
    std::chrono::milliseconds wait;
    int next_attempt;  // 2 for the first retry
};

// Where and how the session of a send connects, from the fields: also used
// by a check of the server, which must connect as a send would.
smtp::SmtpOptions SessionOptions(const SendRequest& fields);

// The send action without its window: turns the field texts into one message
// and one SMTP session, delivers it and reports the outcome. Shared by the
// compose window and smtpclt-send.
class Sender {
public:
    Sender();

    // The date and time text of the status line; the system's local time by
    // default.
    std::function<std::string()> status_time;
    // Where the message's Date comes from; null: the system's.
    const platform::Clock* message_clock = nullptr;
    const platform::TimeZoneSource* message_time_zone = nullptr;
    // Where the unique part of the message's Message-ID comes from; null:
    // the system's random source.
    const mime::MessageIdSource* message_ids = nullptr;
    // Bytes of the message written so far, and their total (counted before
    // the send from the message's texts and the files' sizes).
    std::function<void(std::int64_t written, std::int64_t expected)> on_progress;
    // The SMTP dialogue, line by line (the login lines hidden).
    smtp::TraceEvent on_trace;
    // Status texts of the client (connecting, encoding, ...).
    net::StatusEvent on_status;
    // Right before the login's first command.
    std::function<void(const smtp::LoginStart&)> on_login;
    // Makes the transport of the session; null: a socket of its own. The
    // window gives one whose waits it can end from its own thread.
    smtp::TransportFactory make_transport;
    // Further attempts after a failure that may mend (none by default: the
    // window retries nothing on its own). Never after an unanswered ".".
    RetryOptions retry;
    // Before each wait for another attempt.
    std::function<void(const RetryNotice&)> on_retry;
    // The wait itself; null: the thread sleeps.
    std::function<void(std::chrono::milliseconds)> sleep;

    // Fills a new message from the fields: charset, content type, addresses,
    // body, subject, header fields, Message-ID and attachments. Raises
    // AddressError for a malformed address, MessageFieldError for a header
    // field that cannot be written.
    void FillMessage(const SendRequest& fields, mime::Message& message) const;

    // One send; each mailbox gets one RCPT TO however often the fields name
    // it (as EnvelopeOf). A malformed address raises before anything is sent;
    // every failure from the connect to the end of data becomes the outcome.
    SendResult Send(const SendRequest& fields);

    // One send of a message another program wrote, as it stands; the envelope
    // comes from the fields' From, To, Cc and Bcc and the further recipients
    // (EnvelopeOf), the server settings as for Send. A malformed address
    // raises before anything is sent.
    SendResult SendPrepared(const SendRequest& fields, const mime::PreparedMessage& message,
                            const std::vector<std::string>& more_recipients = {});

    // Completes a prepared message with what a message must have and the
    // program writing it left out (RFC 5322 section 3.6): Date (now, in the
    // local zone), Message-ID (NewMessageId of the sender) and, when
    // with_from, From: the sender with the display name when there is one.
    // A field already there is never added again, and no other byte changes.
    void CompletePrepared(mime::PreparedMessage& message, const std::string& sender, bool with_from,
                          const std::optional<std::string>& from_name) const;

    // A new Message-ID whose domain is that of the address (its ASCII form),
    // else the local host's name.
    std::string NewMessageId(const std::string& from_address) const;

    // The envelope of the fields: From, then To, Cc, Bcc and the further
    // recipients (addr-specs, e.g. from a prepared message's header), each
    // mailbox once: a second RCPT TO of the same mailbox makes some servers
    // deliver twice. Mailboxes are the same when their local parts match
    // exactly and their domains match but for case (RFC 5321 section 2.4).
    // Raises AddressError for a malformed address.
    // The envelope of a filled message: From, then To, Cc and Bcc, each
    // mailbox once. Raises AddressError for an address that cannot go into a
    // command as it would be sent.
    static smtp::Envelope EnvelopeOf(const mime::Message& message);
    static smtp::Envelope EnvelopeOf(const SendRequest& fields,
                                     const std::vector<std::string>& more_recipients = {});

private:
    using Transaction = std::function<smtp::TransactionResult(smtp::SmtpClient&)>;
    // Runs the transaction on an open Session and closes it, again while a
    // failure may mend and retry allows; every failure from the connect on
    // becomes the outcome.
    SendResult Run(const SendRequest& fields, const smtp::Envelope& envelope, const std::string& message_id,
                   const Transaction& transaction);
    SendResult RunOnce(const SendRequest& fields, const smtp::Envelope& envelope,
                       const std::string& message_id, const Transaction& transaction);
};

}  // namespace smtpclt::app
