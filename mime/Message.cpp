#include "mime/Message.h"

#include "mime/BodyTree.h"
#include "mime/HeaderNames.h"
#include "mime/InternetDate.h"
#include "mime/MediaTypes.h"
#include "platform/TextLines.h"
#include "platform/TextUtils.h"

namespace smtpclt::mime {

using platform::DateTime;
using platform::SystemClock;
using platform::SystemTimeZone;

namespace {

const char* const kUUInvalidEncoding = "Invalid Encoding. UU only allows Body and Attachments";

// A body readers take right without any declaration: US-ASCII text/plain
// (RFC 2045 section 5.2).
bool IsUndeclaredDefault(const std::string& content_type, const std::vector<std::string>& body) {
    return (content_type.empty() || platform::SameText(content_type, media_types::kTextPlain)) &&
           IsUsAscii(body);
}

// The Content-Type value of a single-part text: the type and the charset.
std::string WithCharset(const std::string& type, const Charset& charset) {
    if (charset.body_name.empty()) return type;
    if (type.empty()) return "charset=\"" + charset.body_name + "\"";
    return type + ";\r\n\tcharset=\"" + charset.body_name + "\"";
}

}  // namespace

Message::Message() { Reset(); }

Message::~Message() = default;

void Message::Reset() {
    cc_list.clear();
    bcc_list.clear();
    date.reset();
    from.SetText("");
    references.clear();
    in_reply_to.clear();
    date_text.clear();
    added_fields.clear();
    message_id.clear();
    reply_to.clear();
    subject.clear();
    recipients.clear();
    priority = MessagePriority::kNormal;
    content_type.clear();
    charset = Charset();
    sender.SetText("");
    extra_headers.Clear();
    parts.Clear();
    body.clear();
    html_body.reset();
}

const std::vector<std::string>& Message::AsSent(const std::vector<std::string>& text,
                                                std::vector<std::string>& converted) const {
    if (charset.transfer != HeaderTransfer::kIso2022Jp) return text;
    converted.clear();
    converted.reserve(text.size());
    for (const std::string& entry : text) converted.push_back(Utf8ToIso2022Jp(entry));
    return converted;
}

TextTransfer Message::BodyTransfer(bool eight_bit_transport) const {
    std::vector<std::string> converted;
    return ChooseTextTransfer(BodyAsSent(converted), eight_bit_transport);
}

std::unique_ptr<HeaderList> Message::BuildHeaders(bool eight_bit_transport, bool utf8_addresses) const {
    // The message is not changed: the prepared content type is a local value,
    // so building twice gives the same header block.
    const bool mime = attachment_layout == AttachmentLayout::kMime;
    std::string prepared_type;
    // The text that is the whole body, when it is one part: its transfer
    // encoding is declared here.
    const std::vector<std::string>* whole_text = &body;
    // The UU layout keeps its blocks in a plain body, but a body readers would
    // misread undeclared still gets its type and charset.
    if (mime) {
        const BodyTree tree = BodyTree::Of(*this);
        const BodyTree::Node& root = tree.root();
        if (root.kind == BodyTree::Kind::kMultipart) {
            // The texts of an HTML message name their charset in their own
            // part headers; a multipart has none (RFC 2046 section 5.1).
            prepared_type = html_body ? root.ContentType() : WithCharset(root.ContentType(), charset);
            whole_text = nullptr;
        } else if (root.kind == BodyTree::Kind::kHtml) {
            prepared_type = WithCharset(media_types::kTextHtml, charset);
            whole_text = &*html_body;
        } else {
            prepared_type = WithCharset(content_type, charset);
        }
    } else if (parts.NumRelated() > 0 || parts.NumTextParts() > 0 || html_body) {
        throw MessageError(kUUInvalidEncoding);
    } else if (!IsUndeclaredDefault(content_type, body)) {
        prepared_type = WithCharset(content_type.empty() ? media_types::kTextPlain : content_type, charset);
    }

    const HeaderTransfer transfer = charset.transfer;
    const char header_encoding = charset.header_encoding;
    const std::string& header_char_set = charset.header_name;

    auto headers = std::make_unique<HeaderList>();

    // A value that opens with an encoded word keeps it on the field's own line.
    auto room = [](const char* name) { return FirstWordRoom(std::char_traits<char>::length(name)); };
    auto address = [&](const char* name, const EmailAddress& item) {
        return FormatAddressHeader(item, header_encoding, transfer, header_char_set, room(name),
                                   utf8_addresses);
    };
    auto address_list = [&](const char* name, const std::vector<EmailAddress>& list) {
        return FormatAddressListHeader(list, header_encoding, transfer, header_char_set, room(name),
                                       utf8_addresses);
    };
    auto header_text = [&](const char* name, const std::string& text) {
        return EncodeHeaderText(text, "", header_encoding, transfer, header_char_set, room(name));
    };
    const std::string none;

    // A field with an empty value is left out.
    headers->SetHeaderValue(header_names::kFrom, address(header_names::kFrom, from));
    headers->SetHeaderValue(header_names::kSubject, header_text(header_names::kSubject, subject));
    headers->SetHeaderValue(header_names::kTo, address_list(header_names::kTo, recipients));
    headers->SetHeaderValue(header_names::kCc, address_list(header_names::kCc, cc_list));
    std::string body_encoding;
    // A body the writer sends 8-bit or encoded says so (RFC 2045 section 6).
    // In the UU layout the text and its blocks then go quoted-printable as one
    // body: a 7-bit server must not get 8-bit text, and a MIME reader decodes
    // the blocks back byte for byte.
    if (whole_text) {
        std::vector<std::string> converted;
        const TextTransfer body_transfer =
            ChooseTextTransfer(AsSent(*whole_text, converted), eight_bit_transport);
        if (body_transfer != TextTransfer::kSevenBit) body_encoding = TextTransferName(body_transfer);
    }
    // Any MIME field needs its version beside it (RFC 2045 section 4).
    const bool mime_version = !prepared_type.empty() || !body_encoding.empty();
    headers->SetHeaderValue(header_names::kContentType, prepared_type);
    headers->SetHeaderValue(header_names::kMimeVersion, mime_version ? std::string("1.0") : none);
    headers->SetHeaderValue(header_names::kContentTransferEncoding, body_encoding);
    headers->SetHeaderValue(header_names::kSender, address(header_names::kSender, sender));
    headers->SetHeaderValue(header_names::kReplyTo, address_list(header_names::kReplyTo, reply_to));
    headers->SetHeaderValue(header_names::kInReplyTo, in_reply_to);
    headers->SetHeaderValue(header_names::kReferences, references);
    if (!date_text.empty()) {
        headers->SetHeaderValue(header_names::kDate, date_text);
    } else {
        const DateTime moment = date ? *date : (clock ? *clock : SystemClock()).Now();
        headers->SetHeaderValue(header_names::kDate,
                                FormatInternetDate(moment, time_zone ? *time_zone : SystemTimeZone()));
    }
    // Beside Date: both identify this copy of the message (RFC 5322 section 3.6.4).
    headers->SetHeaderValue(header_names::kMessageId, message_id);
    headers->SetHeaderValue(header_names::kXPriority, std::to_string(static_cast<int>(priority) + 1));
    headers->SetHeaderValue(header_names::kXLibrary, kXLibrary);

    headers->Append(extra_headers);
    // A name may repeat here, so each field is appended, never set.
    for (const MessageField& field : added_fields) {
        const std::string value = EncodeHeaderText(field.value, "", header_encoding, transfer,
                                                   header_char_set, FirstWordRoom(field.name.size()));
        headers->Add("");
        headers->FoldAndPut(field.name + headers->header_separator + value, headers->Count() - 1);
    }
    return headers;
}

}  // namespace smtpclt::mime
