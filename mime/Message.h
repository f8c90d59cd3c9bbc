#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mime/AttachmentLayout.h"
#include "mime/Charset.h"
#include "mime/EmailAddress.h"
#include "mime/HeaderList.h"
#include "mime/HeaderWords.h"
#include "mime/MessageField.h"
#include "mime/MessageParts.h"
#include "mime/TextTransfer.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/TextLines.h"
#include "platform/TimeZone.h"

namespace smtpclt::mime {

enum class MessagePriority { kHighest, kHigh, kNormal, kLow, kLowest };

// The value of the "X-Library" header line.
inline const std::string kXLibrary = "smtpclt 1.0";

// One Internet message while it is composed and sent.
class Message {
public:
    Message();
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message();

    // The message text, one line per entry (an entry may hold CR LF itself).
    std::vector<std::string> body;
    // The HTML rendering of the message beside body, in the same form. With
    // it the body is multipart/alternative: body as text/plain first (an
    // empty body: no text part), the HTML last as the one readers prefer
    // (RFC 2046 section 5.1.4), and the attachments with a Content-ID go
    // beside the HTML in multipart/related (RFC 2387) as the images it
    // shows. Text parts cannot go with it. None: the body alone.
    std::optional<std::vector<std::string>> html_body;
    // "To"; envelope recipients.
    std::vector<EmailAddress> recipients;
    // Envelope recipients only; never a header.
    std::vector<EmailAddress> bcc_list;
    // "Cc"; envelope recipients.
    std::vector<EmailAddress> cc_list;
    MessageParts parts;
    EmailAddress from;
    std::vector<EmailAddress> reply_to;
    // "Sender", written as its text form.
    EmailAddress sender;
    // Appended after the generated header lines.
    HeaderList extra_headers;
    // Fields the user adds, written after extra_headers in their order; each
    // value is unstructured text, encoded and folded as Subject is.
    std::vector<MessageField> added_fields;

    // How header text and body are written; the caller decides.
    Charset charset;
    std::string content_type;
    // None stands for the moment of writing.
    std::optional<platform::DateTime> date;
    // A Date value the user wrote, kept as it stands; when not empty it
    // replaces date.
    std::string date_text;
    MessagePriority priority = MessagePriority::kNormal;
    std::string references;
    // "In-Reply-To": the msg-ids of the messages this one answers.
    std::string in_reply_to;
    // "<unique@domain>"; written after Date. Empty: no Message-ID field (the
    // send action always sets one).
    std::string message_id;
    std::string subject;

    // Where "the moment of sending" and the zone offset come from; null means
    // the system's. Tests fix them so the Date line is known.
    const platform::Clock* clock = nullptr;
    const platform::TimeZoneSource* time_zone = nullptr;

    // MIME parts, or UU or XX blocks in a plain body.
    AttachmentLayout attachment_layout = AttachmentLayout::kMime;

    // Clears every header field, the parts and the body; the charset
    // settings and attachment_layout stay.
    void Reset();

    // The header lines of the message, in their order on the wire; the
    // message stays as it is. Raises MessageError in UU mode with a text part or a
    // related attachment. eight_bit_transport: the server takes 8-bit text;
    // utf8_addresses: addresses go in UTF-8 as they are (SMTPUTF8), else
    // with their domains in ASCII form.
    std::unique_ptr<HeaderList> BuildHeaders(bool eight_bit_transport = false,
                                             bool utf8_addresses = false) const;

    // A text of the message (body or html_body) in the charset it is
    // labelled with (ISO-2022-JP is converted from UTF-8), before any transfer
    // encoding. Gives the text itself, or the converted entries kept in converted.
    const std::vector<std::string>& AsSent(const std::vector<std::string>& text,
                                           std::vector<std::string>& converted) const;
    const std::vector<std::string>& BodyAsSent(std::vector<std::string>& converted) const {
        return AsSent(body, converted);
    }
    // How the body goes out, as the writer sends it.
    TextTransfer BodyTransfer(bool eight_bit_transport) const;
};

}  // namespace smtpclt::mime
