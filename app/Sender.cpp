#include "app/Sender.h"

#include <sys/stat.h>

#include "app/DateTimeText.h"
#include "app/TextCharset.h"
#include "mime/HeaderNames.h"
#include "platform/Clock.h"
#include "platform/IntConvert.h"

namespace smtpclt::app {

using mime::Attachment;
using mime::Charset;
using mime::Message;
using mime::MessageEncoding;
using net::Component;
using net::WorkMode;
using platform::StrToInt;
using platform::SystemClock;
using smtp::AuthenticationType;
using smtp::SmtpClient;

namespace {

// Status line texts.
const char* const kStatusSeparator = " : ";
const char* const kMessageSent = "Message Sent!";

// Message settings of the send.
const char* const kPlainType = "text/plain";
const char* const kHtmlType = "text/html";

// Encoded sizes: base64 makes 76 characters of 57 bytes, UU and XX 61 of 45;
// each line ends in CR LF. About this much goes with each part's headers.
constexpr std::int64_t kPartOverhead = 400;

std::int64_t FileSize(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_size);
}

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

    message.from.SetText(convert(fields.from));
    if (fields.from_name) message.from.name = convert(*fields.from_name);
    if (!fields.reply_to.empty()) message.reply_to.SetAddressText(convert(fields.reply_to));
    message.body.Add(convert(fields.body));
    message.recipients.SetAddressText(convert(fields.to));
    if (!fields.cc.empty()) message.cc_list.SetAddressText(convert(fields.cc));
    if (!fields.bcc.empty()) message.bcc_list.SetAddressText(convert(fields.bcc));
    message.subject = convert(fields.subject);
    message.priority = fields.priority;
    for (const std::string& path : fields.attachments)
        if (!path.empty()) message.parts.Add<Attachment>(path);
}

std::int64_t Sender::EstimateMessageSize(const SendRequest& fields) {
    const bool mime = fields.attachment_encoding == "MIME";
    std::int64_t total = 1024 + static_cast<std::int64_t>(fields.body.size());
    for (const std::string& path : fields.attachments) {
        const std::int64_t size = FileSize(path);
        total += kPartOverhead;
        total += mime ? (size + 56) / 57 * 78 : (size + 44) / 45 * 63;
    }
    return total;
}

SendResult Sender::Send(const SendRequest& fields) {
    auto message = std::make_unique<Message>();
    auto smtp = std::make_unique<SmtpClient>();
    smtp->helo_name = fields.helo_name;
    FillMessage(fields, *message);
    smtp->host = fields.host;
    smtp->read_timeout = fields.read_timeout;
    smtp->security = fields.security;
    smtp->tls_options.ca_file = fields.ca_file;
    smtp->tls_options.verify_peer = fields.verify_certificate;
    smtp->on_trace = on_trace;
    smtp->on_status = on_status;
    if (io_handler) smtp->SetIOHandler(io_handler);
    if (on_progress) {
        const std::int64_t expected = EstimateMessageSize(fields);
        auto progress = on_progress;
        smtp->on_work = [progress, expected](Component*, WorkMode mode, std::int64_t count) {
            if (mode == WorkMode::kWrite) progress(count, expected);
        };
    }

    SendResult outcome;
    try {
        smtp->port = StrToInt(fields.port);
        if (!fields.username.empty()) {
            smtp->username = fields.username;
            smtp->password = fields.password;
            smtp->set_authentication_type(AuthenticationType::kLogin);
        }
        smtp->OpenConnection(fields.connect_timeout);
        smtp->SendMail(*message);
        outcome.sent = true;
        outcome.status_text = status_time() + kStatusSeparator + kMessageSent;
    } catch (const Error& e) {
        outcome.failure = std::current_exception();
        outcome.status_text = status_time() + kStatusSeparator + e.Message();
    }
    try {
        if (smtp->IsConnected()) smtp->CloseConnection();
    } catch (...) {
        outcome.close_failure = std::current_exception();
    }
    return outcome;
}

}  // namespace smtpclt::app
