#include "mime/Message.h"

#include "mime/HeaderNames.h"
#include "mime/InternetDate.h"
#include "mime/PartEncoderList.h"
#include "platform/TextLines.h"

namespace smtpclt::mime {

using platform::DateTime;
using platform::SystemClock;
using platform::SystemTimeZone;

namespace {
const char* const kUUInvalidEncoding = "Invalid Encoding. UU only allows Body and Attachments";
}  // namespace

Message::Message() {
    Reset();
    encoding_ = MessageEncoding::kMime;
}

Message::~Message() = default;

void Message::SetEncoding(MessageEncoding value) {
    encoding_ = value;
    SetAttachmentEncoding(value == MessageEncoding::kMime ? "MIME" : "UUE");
}

void Message::Reset() {
    cc_list.Clear();
    bcc_list.Clear();
    date.reset();
    from.SetText("");
    news_groups.clear();
    organization.clear();
    references.clear();
    reply_to.Clear();
    subject.clear();
    recipients.Clear();
    priority = MessagePriority::kNormal;
    receipt_recipient.SetText("");
    content_type.clear();
    charset = Charset();
    content_transfer_encoding.clear();
    sender.SetText("");
    raw_headers.Clear();
    extra_headers.Clear();
    parts.Clear();
    body.clear();
}

std::unique_ptr<HeaderList> Message::BuildHeaders() const {
    // The message is not changed: the prepared content type is a local value,
    // so building twice gives the same header block.
    const bool mime = encoding_ == MessageEncoding::kMime;
    std::string prepared_type;
    if (mime) {
        prepared_type = parts.EncoderEntry().PreparedContentType(parts, content_type);
        if (!charset.body_name.empty()) {
            if (prepared_type.empty())
                prepared_type = "charset=\"" + charset.body_name + "\"";
            else
                prepared_type += ";\r\n\tcharset=\"" + charset.body_name + "\"";
        }
    } else if (parts.NumRelated() > 0 || parts.NumTextParts() > 0) {
        throw MessageError(kUUInvalidEncoding);
    }

    const HeaderTransfer transfer = charset.transfer;
    const char header_encoding = charset.header_encoding;
    const std::string& header_char_set = charset.header_name;

    auto headers = std::make_unique<HeaderList>();
    if (raw_headers.Count() > 0) headers->Assign(raw_headers);

    auto address = [&](const EmailAddress& item) {
        return FormatAddressHeader(item, header_encoding, transfer, header_char_set);
    };
    auto address_list = [&](const EmailAddressList& list) {
        return FormatAddressListHeader(list, header_encoding, transfer, header_char_set);
    };
    auto header_text = [&](const std::string& text) {
        return EncodeHeaderText(text, "", header_encoding, transfer, header_char_set);
    };
    const std::string none;

    // Every field is set, so an empty value also drops a line of that name
    // taken over from RawHeaders.
    headers->SetHeaderValue(header_names::kFrom, address(from));
    headers->SetHeaderValue(header_names::kSubject, header_text(subject));
    headers->SetHeaderValue(header_names::kTo, address_list(recipients));
    headers->SetHeaderValue(header_names::kCc, address_list(cc_list));
    headers->SetHeaderValue(header_names::kNewsgroups,
                            news_groups.empty() ? none : platform::CommaText(news_groups));
    headers->SetHeaderValue(header_names::kContentType, mime ? prepared_type : none);
    headers->SetHeaderValue(header_names::kMimeVersion,
                            mime && parts.Count() > 0 ? std::string("1.0") : none);
    headers->SetHeaderValue(header_names::kContentTransferEncoding, mime ? content_transfer_encoding : none);
    headers->SetHeaderValue(header_names::kSender, sender.Text());
    headers->SetHeaderValue(header_names::kReplyTo, address_list(reply_to));
    headers->SetHeaderValue(header_names::kOrganization, header_text(organization));
    headers->SetHeaderValue(header_names::kDispositionNotificationTo, address(receipt_recipient));
    headers->SetHeaderValue(header_names::kReferences, references);
    const DateTime moment = date ? *date : (clock ? *clock : SystemClock()).Now();
    headers->SetHeaderValue(header_names::kDate,
                            FormatInternetDate(moment, time_zone ? *time_zone : SystemTimeZone()));
    headers->SetHeaderValue(header_names::kXPriority, std::to_string(static_cast<int>(priority) + 1));
    headers->SetHeaderValue(header_names::kXLibrary, kXLibrary);

    headers->Append(extra_headers);
    return headers;
}

}  // namespace smtpclt::mime
