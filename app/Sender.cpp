#include "app/Sender.h"

#include "app/DateTimeText.h"
#include "app/TextCharset.h"
#include "mime/DomainName.h"
#include "mime/EmailAddress.h"
#include "mime/HeaderNames.h"
#include "mime/PreparedMessage.h"
#include "net/PosixSocketApi.h"
#include "net/Resolver.h"
#include "platform/Clock.h"
#include "platform/IntConvert.h"
#include "platform/TextUtils.h"
#include "smtp/EnvelopeAddress.h"

namespace smtpclt::app {

using mime::Attachment;
using mime::Charset;
using mime::Message;
using mime::MessageEncoding;
using platform::StrToInt;
using platform::SystemClock;
using smtp::SessionObserver;
using smtp::SmtpClient;
using smtp::SmtpOptions;

namespace {

// Status line texts.
const char* const kStatusSeparator = " : ";
const char* const kMessageSent = "Message Sent!";

// Message settings of the send.
const char* const kPlainType = "text/plain";
const char* const kHtmlType = "text/html";

}  // namespace

Sender::Sender() : status_time([] { return DateTimeToStr(SystemClock().Now()); }) {}

void Sender::FillMessage(const SendRequest& fields, Message& message) const {
    message.clock = message_clock;
    message.time_zone = message_time_zone;

    // ISO-8859-1 whenever it can carry every character, as mail readers
    // expect; UTF-8 otherwise. The header words say the same charset as the
    // body, whatever the locale would choose.
    const std::vector<const std::string*> texts = {&fields.from, &fields.reply_to, &fields.to,  &fields.cc,
                                                   &fields.bcc,  &fields.subject,  &fields.body};
    bool latin1 = !fields.from_name || text_charset::FitsLatin1(*fields.from_name);
    for (const std::string* t : texts) latin1 = latin1 && text_charset::FitsLatin1(*t);
    const auto convert = [latin1](const std::string& text) {
        return latin1 ? text_charset::ToLatin1(text) : text;
    };
    message.charset = latin1 ? Charset::Latin1() : Charset::Utf8();
    message.extra_headers.SetHeaderValue(mime::header_names::kXMailer, fields.mail_agent);

    if (fields.attachment_encoding == "MIME") {
        message.SetEncoding(MessageEncoding::kMime);
    } else {
        message.SetEncoding(MessageEncoding::kUu);
        message.SetAttachmentEncoding(fields.attachment_encoding);
    }
    message.content_type = fields.html ? kHtmlType : kPlainType;

    // Addresses stay in UTF-8 (RFC 6531, and IDNA for domains); only the
    // display names take the message's charset.
    const auto convert_names = [&convert](mime::EmailAddressList& list) {
        for (std::size_t i = 0; i < list.Count(); ++i) list[i].name = convert(list[i].name);
    };
    message.from.SetText(fields.from);
    message.from.name = convert(fields.from_name ? *fields.from_name : message.from.name);
    if (!fields.reply_to.empty()) message.reply_to.SetAddressText(fields.reply_to);
    message.body.push_back(convert(fields.body));
    message.recipients.SetAddressText(fields.to);
    if (!fields.cc.empty()) message.cc_list.SetAddressText(fields.cc);
    if (!fields.bcc.empty()) message.bcc_list.SetAddressText(fields.bcc);
    for (mime::EmailAddressList* list :
         {&message.reply_to, &message.recipients, &message.cc_list, &message.bcc_list})
        convert_names(*list);
    message.subject = convert(fields.subject);
    message.priority = fields.priority;
    for (const std::string& path : fields.attachments)
        if (!path.empty()) message.parts.Add<Attachment>(path);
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
    options.host = net::Resolver::BareHost(platform::Trim(fields.host));
    options.helo_name = fields.helo_name;
    options.read_timeout = fields.read_timeout;
    options.connect_timeout = fields.connect_timeout;
    options.security = fields.security;
    options.tls.ca_file = fields.ca_file;
    options.tls.verify_peer = fields.verify_certificate;
    return options;
}

SendResult Sender::Send(const SendRequest& fields) {
    auto message = std::make_unique<Message>();
    FillMessage(fields, *message);
    // Every envelope address, after its conversions, before the connect.
    const smtp::Envelope envelope = smtp::Envelope::Of(*message);
    smtp::CheckEnvelopeAddress(envelope.from);
    for (const std::string& recipient : envelope.recipients) smtp::CheckEnvelopeAddress(recipient);
    return Run(fields, [&message](SmtpClient& smtp) { smtp.SendMail(*message); });
}

smtp::Envelope Sender::EnvelopeOf(const SendRequest& fields) {
    smtp::Envelope envelope;
    mime::EmailAddress from;
    from.SetText(fields.from);
    envelope.from = from.address;
    for (const std::string* text : {&fields.to, &fields.cc, &fields.bcc}) {
        mime::EmailAddressList list;
        list.SetAddressText(*text);
        for (std::size_t i = 0; i < list.Count(); ++i) envelope.recipients.push_back(list[i].address);
    }
    // A line break in an address would end its command early.
    smtp::CheckEnvelopeAddress(envelope.from);
    for (const std::string& recipient : envelope.recipients) smtp::CheckEnvelopeAddress(recipient);
    return envelope;
}

SendResult Sender::SendPrepared(const SendRequest& fields, const mime::PreparedMessage& message) {
    const smtp::Envelope envelope = EnvelopeOf(fields);
    return Run(fields, [&](SmtpClient& smtp) { smtp.SendPrepared(envelope, message); });
}

SendResult Sender::Run(const SendRequest& fields, const std::function<void(SmtpClient&)>& transaction) {
    const SmtpOptions options = SessionOptions(fields);
    SessionObserver observer;
    observer.on_trace = on_trace;
    observer.on_status = on_status;
    // The session knows the size in the form it chose for the server.
    observer.on_progress = on_progress;
    auto smtp = std::make_unique<SmtpClient>(options, observer);
    if (transport) smtp->UseTransport(transport);

    SendResult outcome;
    try {
        smtp->options().port = StrToInt(fields.port);
        smtp->SetLogin(smtp::SmtpLogin{fields.username, fields.password, fields.oauth_token, fields.auth});
        smtp->Open();
        transaction(*smtp);
        outcome.sent = true;
        outcome.status_text = status_time() + kStatusSeparator + kMessageSent;
    } catch (const Error& e) {
        outcome.failure = std::current_exception();
        outcome.status_text = status_time() + kStatusSeparator + e.Message();
        outcome.hint = smtp::FailureHint(e, smtp->options().port, fields.security, hint_audience);
    }
    try {
        if (smtp->IsConnected()) smtp->Close();
    } catch (...) {
        outcome.close_failure = std::current_exception();
    }
    return outcome;
}

}  // namespace smtpclt::app
