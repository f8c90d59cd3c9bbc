/*
 * Turns the send fields into a TIdMessage, sets up a TIdSMTP client from them, and does one send.
 * The result is returned as a TSendOutcome: a status line, plus any send failure and any close
 * failure, each kept as its own exception. FillMessage chooses one charset for the whole message
 * and converts every text to it. EstimateMessageSize supplies the total that write progress is
 * reported against.
 */
#include "app/SendCore.h"

#include <sys/stat.h>

#include "app/DateTimeText.h"
#include "app/TextCharset.h"
#include "platform/Clock.h"
#include "platform/IntConvert.h"

namespace {

// Status line texts.
const char* const kStatusSeparator = " : ";
const char* const kMessageSent = "Message Sent!";

// Message settings of the send.
const char* const kLatin1CharSet = "iso-8859-1";
const char* const kUtf8CharSet = "utf-8";
const char* const kLatin1HeaderCharSet = "ISO-8859-1";
const char* const kUtf8HeaderCharSet = "UTF-8";
const char kHeaderEncoding = 'Q';
const char* const kPlainType = "text/plain";
const char* const kHtmlType = "text/html";

// Encoded sizes: base64 makes 76 characters of 57 bytes, UU and XX 61 of 45;
// each line ends in CR LF. About this much goes with each part's headers.
constexpr std::int64_t kPartOverhead = 400;

// A path that stat cannot read counts as zero bytes, so it adds only kPartOverhead to the
// estimate.
std::int64_t FileSize(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_size);
}

}  // namespace

// StatusTime is a member, so the date text in front of each status line can be replaced.
TSendCore::TSendCore() : StatusTime([] { return DateTimeToStr(SystemClock().Now()); }) {}

void TSendCore::FillMessage(const TSendFields& fields, TIdMessage& message) const {
    message.Clock = MessageClock;
    message.TimeZone = MessageTimeZone;

    // ISO-8859-1 whenever it can carry every character, as mail readers
    // expect; UTF-8 otherwise. The header words say the same charset as the
    // body, whatever the locale would choose.
    const std::vector<const std::string*> texts = {&fields.From,    &fields.ReplyTo, &fields.To,
                                                   &fields.Cc,      &fields.Bcc,     &fields.Subject,
                                                   &fields.Body};
    // With no FromName, the test starts out true, and the fields alone decide the charset.
    bool latin1 = !fields.FromName || textcharset::FitsLatin1(*fields.FromName);
    for (const std::string* t : texts) latin1 = latin1 && textcharset::FitsLatin1(*t);
    const auto convert = [latin1](const std::string& text) {
        return latin1 ? textcharset::ToLatin1(text) : text;
    };
    message.CharSet = latin1 ? kLatin1CharSet : kUtf8CharSet;
    const std::string headerCharSet = latin1 ? kLatin1HeaderCharSet : kUtf8HeaderCharSet;
    // The hook gives every encoded header word 8-bit transfer, Q encoding and the body's charset.
    message.OnInitializeISO = [headerCharSet](TTransfer& transfer, char& encoding, std::string& charSet) {
        transfer = TTransfer::bit8;
        encoding = kHeaderEncoding;
        charSet = headerCharSet;
    };

    // Only the exact text "MIME" picks MIME; any other value selects UU encoding and passes its
    // name on as the attachment encoding.
    if (fields.AttachmentEncoding == "MIME") {
        message.SetEncoding(TIdMessageEncoding::meMIME);
    } else {
        message.SetEncoding(TIdMessageEncoding::meUU);
        message.SetAttachmentEncoding(fields.AttachmentEncoding);
    }
    message.ContentType = fields.Html ? kHtmlType : kPlainType;

    message.From.SetText(convert(fields.From));
    if (fields.FromName) message.From.Name = convert(*fields.FromName);
    if (!fields.ReplyTo.empty()) message.ReplyTo.SetAddressText(convert(fields.ReplyTo));
    message.Body.Add(convert(fields.Body));
    message.Recipients.SetAddressText(convert(fields.To));
    if (!fields.Cc.empty()) message.CCList.SetAddressText(convert(fields.Cc));
    if (!fields.Bcc.empty()) message.BccList.SetAddressText(convert(fields.Bcc));
    message.Subject = convert(fields.Subject);
    message.Priority = fields.Priority;
    for (const std::string& path : fields.Attachments)
        if (!path.empty()) message.Parts.Add<TIdAttachment>(path);
}

std::int64_t TSendCore::EstimateMessageSize(const TSendFields& fields) {
    const bool mime = fields.AttachmentEncoding == "MIME";
    // The base is 1 KiB of headers plus the raw body size; the body's conversion and encoding are
    // not counted.
    std::int64_t total = 1024 + static_cast<std::int64_t>(fields.Body.size());
    for (const std::string& path : fields.Attachments) {
        const std::int64_t size = FileSize(path);
        total += kPartOverhead;
        // Rounds up to whole lines: (size + 56) / 57 is the number of 57-byte base64 lines, each
        // 76 characters plus CR LF.
        total += mime ? (size + 56) / 57 * 78 : (size + 44) / 45 * 63;
    }
    return total;
}

TSendOutcome TSendCore::Send(const TSendFields& fields) {
    auto message = std::make_unique<TIdMessage>();
    auto smtp = std::make_unique<TIdSMTP>();
    smtp->HeloName = fields.HeloName;
    FillMessage(fields, *message);
    smtp->Host = fields.Host;
    smtp->MailAgent = fields.MailAgent;
    smtp->ReadTimeout = fields.ReadTimeout;
    smtp->Security = fields.Security;
    smtp->TLSOptions.CAFile = fields.CAFile;
    smtp->TLSOptions.VerifyPeer = fields.VerifyCertificate;
    smtp->OnTrace = OnTrace;
    smtp->OnStatus = OnStatus;
    if (IOHandler) smtp->SetIOHandler(IOHandler);
    // Only writes are reported. Since expected is an estimate, count may pass it.
    if (OnProgress) {
        const std::int64_t expected = EstimateMessageSize(fields);
        // The callback is copied into the lambda so later changes to OnProgress do not reach this
        // send.
        auto progress = OnProgress;
        smtp->OnWork = [progress, expected](TIdComponent*, TWorkMode mode, std::int64_t count) {
            if (mode == TWorkMode::wmWrite) progress(count, expected);
        };
    }

    TSendOutcome outcome;
    try {
        // The port is parsed inside the try, so an EException from StrToInt becomes the outcome's
        // failure.
        smtp->Port = StrToInt(fields.Port);
        if (!fields.Username.empty()) {
            smtp->Username = fields.Username;
            smtp->Password = fields.Password;
            smtp->SetAuthenticationType(TAuthenticationType::atLogin);
        }
        smtp->OpenConnection(fields.ConnectTimeout);
        smtp->SendMail(*message);
        outcome.Sent = true;
        outcome.StatusText = StatusTime() + kStatusSeparator + kMessageSent;
    } catch (const EException& e) {
        outcome.Failure = std::current_exception();
        outcome.StatusText = StatusTime() + kStatusSeparator + e.Message();
    }
    // The close runs after either path, and its failure is kept apart, so a sent message still
    // counts as sent.
    try {
        if (smtp->IsConnected()) smtp->CloseConnection();
    } catch (...) {
        outcome.CloseFailure = std::current_exception();
    }
    return outcome;
}
