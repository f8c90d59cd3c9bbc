#include "app/Sender.h"

#include <chrono>
#include <set>
#include <string_view>
#include <thread>

#include "app/DateTimeText.h"
#include "app/DeliveryOutcome.h"
#include "app/FailureText.h"
#include "app/Session.h"
#include "app/TextCharset.h"
#include "mime/DomainName.h"
#include "mime/EmailAddress.h"
#include "mime/HeaderNames.h"
#include "mime/HeaderWords.h"
#include "mime/HtmlText.h"
#include "mime/InternetDate.h"
#include "mime/MediaTypes.h"
#include "mime/PreparedMessage.h"
#include "net/PosixSocketApi.h"
#include "net/Resolver.h"
#include "platform/Clock.h"
#include "platform/TextUtils.h"
#include "smtp/EnvelopeAddress.h"

namespace smtpclt::app {

using mime::Attachment;
using mime::Charset;
using mime::Message;
using platform::SystemClock;
using smtp::SessionObserver;
using smtp::SmtpClient;
using smtp::SmtpOptions;

namespace {

// Status line texts.
const char* const kStatusSeparator = " : ";
const char* const kMessageSent = "Message Sent!";
// "Message Sent to 3 of 4": some recipients were refused.
const char* const kMessageSentTo = "Message Sent to ";
// How an image the HTML shows goes (RFC 2183 section 2.1).
const char* const kInlineDisposition = "inline";

// The envelope with each mailbox once, in the order first given: a second
// RCPT TO of the same mailbox makes some servers deliver twice. Mailboxes are
// the same when their local parts match exactly and their domains match but
// for case (RFC 5321 section 2.4).
smtp::Envelope EachRecipientOnce(smtp::Envelope envelope) {
    std::set<std::string> seen;
    std::vector<std::string> once;
    for (std::string& recipient : envelope.recipients) {
        const std::size_t at = recipient.rfind('@');
        std::string key = recipient;
        if (at != std::string::npos)
            key = recipient.substr(0, at + 1) + platform::LowerCase(recipient.substr(at + 1));
        if (seen.insert(key).second) once.push_back(std::move(recipient));
    }
    envelope.recipients = std::move(once);
    return envelope;
}

// Whether a text holds a well-formed multi-byte UTF-8 sequence.
bool HoldsUtf8Sequence(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        text_charset::DecodeAt(text, i, length);
        if (length > 1) return true;
        i += length;
    }
    return false;
}

// The texts of the message's content as the request asks for them.
struct MessageTexts {
    std::string text;                 // the body, or the text part beside the HTML (empty: none)
    std::optional<std::string> html;  // the HTML part
    bool text_is_html = false;        // no HTML part: text is HTML, sent alone

    static MessageTexts Of(const SendRequest& fields) {
        MessageTexts texts{fields.body, fields.html_body, false};
        // An HTML body with images to show becomes the HTML part.
        if (!texts.html && fields.html && !fields.inline_images.empty()) {
            texts.html = std::move(texts.text);
            texts.text.clear();
        }
        if (!texts.html) {
            texts.text_is_html = fields.html;
            return texts;
        }
        if (texts.text.empty() && fields.text_from_html) texts.text = mime::HtmlToText(*texts.html);
        // HTML alone is sent as an HTML body always was.
        if (texts.text.empty() && fields.inline_images.empty()) {
            texts.text = std::move(*texts.html);
            texts.html.reset();
            texts.text_is_html = true;
        }
        return texts;
    }
};

}  // namespace

WrittenFields WrittenFields::Of(const SendRequest& fields) {
    WrittenFields written;
    written.from = fields.from;
    written.from_name = fields.from_name;
    written.reply_to = fields.reply_to;
    written.to = fields.to;
    written.cc = fields.cc;
    written.subject = fields.subject;
    namespace names = mime::header_names;
    const std::pair<const char*, std::string*> boxes[] = {{names::kFrom, &written.from},
                                                          {names::kReplyTo, &written.reply_to},
                                                          {names::kTo, &written.to},
                                                          {names::kCc, &written.cc},
                                                          {names::kSubject, &written.subject},
                                                          {names::kSender, &written.sender},
                                                          {names::kDate, &written.date},
                                                          {names::kMessageId, &written.message_id},
                                                          {names::kInReplyTo, &written.in_reply_to},
                                                          {names::kReferences, &written.references}};
    for (const mime::MessageField& given : fields.header_fields) {
        // Checked again here: the request may come from anywhere.
        const mime::MessageField field = mime::ParseMessageField(given.name + ": " + given.value);
        if (!mime::OccursOnce(field.name)) {
            written.added.push_back(field);
            continue;
        }
        for (const auto& [name, box] : boxes)
            if (platform::SameText(field.name, name)) *box = field.value;
        // A From field names its own sender: its display name counts.
        if (platform::SameText(field.name, names::kFrom)) written.from_name.reset();
    }
    return written;
}

Sender::Sender() : status_time([] { return DateTimeToStr(SystemClock().Now()); }) {}

void Sender::FillMessage(const SendRequest& fields, Message& message) const {
    message.clock = message_clock;
    message.time_zone = message_time_zone;
    const WrittenFields written = WrittenFields::Of(fields);

    // ISO-8859-1 whenever it can carry every character, as mail readers
    // expect; UTF-8 otherwise. The header words say the same charset as the
    // body, whatever the locale would choose.
    const MessageTexts content = MessageTexts::Of(fields);
    std::vector<const std::string*> texts = {&written.from,   &written.reply_to, &written.to,
                                             &written.cc,     &fields.bcc,       &written.subject,
                                             &written.sender, &content.text};
    for (const mime::MessageField& field : written.added) texts.push_back(&field.value);
    if (content.html) texts.push_back(&*content.html);
    bool latin1 = !written.from_name || text_charset::FitsLatin1(*written.from_name);
    for (const std::string* t : texts) latin1 = latin1 && text_charset::FitsLatin1(*t);
    // HTML written in UTF-8 says so in its own <meta> too: it stays UTF-8.
    if (content.html) latin1 = latin1 && !HoldsUtf8Sequence(*content.html);
    const auto convert = [latin1](const std::string& text) {
        return latin1 ? text_charset::ToLatin1(text) : text;
    };
    message.charset = latin1 ? Charset::Latin1() : Charset::Utf8();
    message.extra_headers.SetHeaderValue(mime::header_names::kXMailer, fields.mail_agent);

    message.attachment_layout = fields.attachment_layout;
    message.content_type =
        content.text_is_html ? mime::media_types::kTextHtml : mime::media_types::kTextPlain;

    // Addresses stay in UTF-8 (RFC 6531, and IDNA for domains); only the
    // display names take the message's charset.
    const auto convert_names = [&convert](std::vector<mime::EmailAddress>& list) {
        for (mime::EmailAddress& mailbox : list) mailbox.name = convert(mailbox.name);
    };
    message.from.SetText(written.from);
    message.from.name = convert(written.from_name ? *written.from_name : message.from.name);
    if (!written.reply_to.empty()) message.reply_to = mime::ParseAddressList(written.reply_to);
    if (!content.html || !content.text.empty()) message.body.push_back(convert(content.text));
    if (content.html) message.html_body = std::vector<std::string>{convert(*content.html)};
    message.recipients = mime::ParseAddressList(written.to);
    if (!written.cc.empty()) message.cc_list = mime::ParseAddressList(written.cc);
    if (!fields.bcc.empty()) message.bcc_list = mime::ParseAddressList(fields.bcc);
    for (std::vector<mime::EmailAddress>* list :
         {&message.reply_to, &message.recipients, &message.cc_list, &message.bcc_list})
        convert_names(*list);
    if (!written.sender.empty()) {
        message.sender.SetText(written.sender);
        message.sender.name = convert(message.sender.name);
    }
    message.subject = convert(written.subject);
    message.date_text = written.date;
    message.in_reply_to = written.in_reply_to;
    message.references = written.references;
    for (const mime::MessageField& field : written.added)
        message.added_fields.push_back({field.name, convert(field.value)});
    message.message_id = written.message_id.empty() ? NewMessageId(message.from.address) : written.message_id;
    message.priority = fields.priority;
    for (const std::string& path : fields.attachments)
        if (!path.empty()) message.parts.Add<Attachment>(path);
    for (const InlineImage& image : fields.inline_images) {
        Attachment& part = message.parts.Add<Attachment>(image.path);
        // Without an HTML part nothing shows it: an attachment like the others.
        if (!content.html) continue;
        part.SetDisposition(kInlineDisposition);
        part.SetContentType(mime::ImageMediaType(part.attached_name));
        part.extra_headers.SetHeaderValue(mime::header_names::kContentId, "<" + image.content_id + ">");
    }
}

std::string Sender::NewMessageId(const std::string& from_address) const {
    const std::size_t at = from_address.rfind('@');
    std::string domain;
    if (at != std::string::npos && at + 1 < from_address.size()) {
        try {
            domain = mime::ToAsciiDomain(from_address.substr(at + 1));
        } catch (const Error&) {
            // The address check reports it; the id falls back to the host.
        }
    }
    if (domain.empty() || !mime::IsMessageId("<x@" + domain + ">")) domain = net::LocalHostName();
    if (domain.empty() || !mime::IsMessageId("<x@" + domain + ">")) domain = "localhost";
    const mime::RandomMessageIdSource random;
    return mime::MakeMessageId(message_ids ? *message_ids : random, domain);
}

SmtpOptions SessionOptions(const SendRequest& fields) {
    SmtpOptions options;
    // The host box may hold an IPv6 address in brackets ("[::1]") and stray blanks.
    options.connection.host = net::Resolver::BareHost(platform::Trim(fields.host));
    options.connection.port = fields.port;
    options.helo_name = fields.helo_name;
    options.connection.read_timeout = fields.read_timeout;
    options.connection.connect_timeout = fields.connect_timeout;
    options.security = fields.security;
    options.tls.ca_file = fields.ca_file;
    options.tls.verify_peer = fields.verify_certificate;
    options.tls.cert_file = fields.cert_file;
    options.tls.key_file = fields.key_file;
    options.tls.key_passphrase = fields.key_passphrase;
    options.tls.pins = fields.pins;
    options.rcpt_allowfails = fields.rcpt_allowfails;
    options.dsn = fields.dsn;
    options.connection.proxy = fields.proxy;
    options.connection.family = fields.ip_family;
    options.connection.source_address = fields.source_address;
    return options;
}

SendResult Sender::Send(const SendRequest& fields) {
    auto message = std::make_unique<Message>();
    FillMessage(fields, *message);
    const smtp::Envelope envelope = EnvelopeOf(*message);
    return Run(fields, envelope, message->message_id,
               [&](SmtpClient& smtp) { return smtp.SendMail(envelope, *message); });
}

smtp::Envelope Sender::EnvelopeOf(const Message& message) {
    // The header keeps every address as given; the envelope names each mailbox
    // once, and every address is checked after its conversions, before the connect.
    const smtp::Envelope envelope = EachRecipientOnce(smtp::Envelope::Of(message));
    smtp::CheckEnvelopeAddress(envelope.from);
    for (const std::string& recipient : envelope.recipients) smtp::CheckEnvelopeAddress(recipient);
    return envelope;
}

smtp::Envelope Sender::EnvelopeOf(const SendRequest& fields,
                                  const std::vector<std::string>& more_recipients) {
    smtp::Envelope envelope;
    mime::EmailAddress from;
    from.SetText(fields.from);
    envelope.from = from.address;
    std::vector<std::string> recipients;
    for (const std::string* text : {&fields.to, &fields.cc, &fields.bcc}) {
        for (const mime::EmailAddress& mailbox : mime::ParseAddressList(*text))
            recipients.push_back(mailbox.address);
    }
    recipients.insert(recipients.end(), more_recipients.begin(), more_recipients.end());
    envelope.recipients = std::move(recipients);
    envelope = EachRecipientOnce(std::move(envelope));
    // A line break in an address would end its command early.
    smtp::CheckEnvelopeAddress(envelope.from);
    for (const std::string& recipient : envelope.recipients) smtp::CheckEnvelopeAddress(recipient);
    return envelope;
}

void Sender::CompletePrepared(mime::PreparedMessage& message, const std::string& sender, bool with_from,
                              const std::optional<std::string>& from_name) const {
    mime::EmailAddress from;
    from.SetText(sender);
    if (from_name) from.name = *from_name;
    std::vector<std::pair<std::string, std::string>> added;
    if (!message.HasField(mime::header_names::kDate)) {
        const platform::DateTime now = (message_clock ? *message_clock : SystemClock()).Now();
        added.emplace_back(mime::header_names::kDate,
                           mime::FormatInternetDate(
                               now, message_time_zone ? *message_time_zone : platform::SystemTimeZone()));
    }
    if (!message.HasField(mime::header_names::kMessageId))
        added.emplace_back(mime::header_names::kMessageId, NewMessageId(from.address));
    if (with_from && !message.HasField(mime::header_names::kFrom) && !from.address.empty()) {
        // A display name outside ASCII goes as encoded words (RFC 2047); the
        // header folder's CR LF becomes the message's own line break.
        const Charset utf8 = Charset::Utf8();
        std::string value =
            mime::FormatAddressHeader(from, utf8.header_encoding, utf8.transfer, utf8.header_name,
                                      mime::FirstWordRoom(std::string_view(mime::header_names::kFrom).size()),
                                      message.HasEightBitHeader());
        const std::string line_break = message.LineBreak();
        for (std::size_t pos = 0; (pos = value.find("\r\n", pos)) != std::string::npos;
             pos += line_break.size())
            value.replace(pos, 2, line_break);
        added.emplace_back(mime::header_names::kFrom, value);
    }
    // At the top: the end of the header block need not be found (a message
    // may have no blank line, or no header at all), and no byte given moves
    // against another. Field order carries no meaning (RFC 5322 section 3.6).
    message.AddFieldsAtTop(added);
}

SendResult Sender::SendPrepared(const SendRequest& fields, const mime::PreparedMessage& message,
                                const std::vector<std::string>& more_recipients) {
    const smtp::Envelope envelope = EnvelopeOf(fields, more_recipients);
    const std::vector<std::string> ids = message.FieldValues(mime::header_names::kMessageId);
    return Run(fields, envelope, ids.empty() ? std::string() : platform::Trim(ids.front()),
               [&](SmtpClient& smtp) { return smtp.SendPrepared(envelope, message); });
}

SendResult Sender::Run(const SendRequest& fields, const smtp::Envelope& envelope,
                       const std::string& message_id, const Transaction& transaction) {
    RetrySchedule schedule(retry);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        SendResult outcome = RunOnce(fields, envelope, message_id, transaction);
        if (!outcome.failure || !IsRetryable(smtp::Classify(outcome.failure))) return outcome;
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        const std::optional<std::chrono::milliseconds> wait = schedule.NextDelay(elapsed);
        if (!wait) return outcome;
        if (on_retry) {
            try {
                std::rethrow_exception(outcome.failure);
            } catch (const std::exception& e) {
                on_retry(RetryNotice{e, *wait, schedule.attempt()});
            }
        }
        if (sleep)
            sleep(*wait);
        else
            std::this_thread::sleep_for(*wait);
    }
}

SendResult Sender::RunOnce(const SendRequest& fields, const smtp::Envelope& envelope,
                           const std::string& message_id, const Transaction& transaction) {
    SessionObserver observer;
    observer.on_trace = on_trace;
    observer.on_status = on_status;
    observer.on_login = on_login;
    // The session knows the size in the form it chose for the server.
    observer.on_progress = on_progress;
    Session session(fields, observer, make_transport);

    SendResult outcome;
    std::optional<smtp::TransactionResult> result;
    try {
        result = transaction(session.Open());
        outcome.sent = true;
        const std::size_t refused = result->refused.size();
        outcome.status_text =
            status_time() + kStatusSeparator +
            (refused == 0 ? std::string(kMessageSent)
                          : kMessageSentTo + std::to_string(envelope.recipients.size() - refused) + " of " +
                                std::to_string(envelope.recipients.size()));
    } catch (const Error& e) {
        outcome.failure = std::current_exception();
        outcome.status_text = status_time() + kStatusSeparator + WindowText(e);
        outcome.remedy = session.RemedyFor(e);
    }
    // Taken before the close, which ends the login and the TLS.
    const SessionFacts facts = SessionFacts::Of(session.client(), session.login().username);
    outcome.record =
        RecordDelivery(facts, envelope, message_id, result ? &*result : nullptr, outcome.failure);
    outcome.close_failure = session.Close();
    return outcome;
}

}  // namespace smtpclt::app
