/*
 * Resets the message, switches its encoding and builds its headers. BuildHeaders first prepares
 * the content type and checks the encoding against the parts. It then settles the header charset,
 * which the OnInitializeISO event may change, writes each field over a copy of RawHeaders, and
 * appends ExtraHeaders.
 */
#include "message/Message.h"

#include "message/InternetDate.h"
#include "message/MessageEncoderList.h"

namespace {
const char* const kUUInvalidEncoding = "Invalid Encoding. UU only allows Body and Attachments";
}  // namespace

TIdMessage::TIdMessage() {
    // Reset runs first; the encoding is then set directly, so the attachment encoding is not
    // touched here.
    Reset();
    encoding_ = TIdMessageEncoding::meMIME;
}

TIdMessage::~TIdMessage() = default;

void TIdMessage::SetEncoding(TIdMessageEncoding value) {
    encoding_ = value;
    // Any value other than meMIME selects "UUE".
    SetAttachmentEncoding(value == TIdMessageEncoding::meMIME ? "MIME" : "UUE");
}

void TIdMessage::FireInitializeISO(TTransfer& transfer, char& headerEncoding, std::string& charSet) {
    if (OnInitializeISO) OnInitializeISO(transfer, headerEncoding, charSet);
}

void TIdMessage::Reset() {
    CCList.Clear();
    BccList.Clear();
    Date = 0;
    From.SetText("");
    NewsGroups.Clear();
    Organization.clear();
    References.clear();
    ReplyTo.Clear();
    Subject.clear();
    Recipients.Clear();
    Priority = TIdMessagePriority::mpNormal;
    ReceiptRecipient.SetText("");
    ContentType.clear();
    CharSet.clear();
    ContentTransferEncoding.clear();
    ContentDisposition.clear();
    Sender.SetText("");
    RawHeaders.Clear();
    ExtraHeaders.Clear();
    MIMEBoundary.Clear();
    SetUseNowForDate(true);
    Parts.Clear();
    Body.Clear();
}

std::unique_ptr<TIdHeaderList> TIdMessage::BuildHeaders() {
    // Tallies are refreshed first, because the UU check below reads them.
    Parts.TallyParts();
    const bool mime = encoding_ == TIdMessageEncoding::meMIME;
    if (mime) {
        Parts.EncoderEntry().PrepareMessageHeaders(*this);
        // The charset becomes a parameter of ContentType, placed on a folded continuation line
        // when a type is already present.
        if (!CharSet.empty()) {
            if (ContentType.empty())
                ContentType = "charset=\"" + CharSet + "\"";
            else
                ContentType += ";\r\n\tcharset=\"" + CharSet + "\"";
        }
    } else if (Parts.NumRelated() > 0 || Parts.NumTextParts() > 0) {
        throw EIdMessageException(kUUInvalidEncoding);
    }

    TTransfer transfer;
    char headerEncoding;
    std::string headerCharSet;
    // Defaults are chosen first, so the event sees them and may override them before any header
    // text is encoded.
    ChooseHeaderCharset(transfer, headerEncoding, headerCharSet);
    FireInitializeISO(transfer, headerEncoding, headerCharSet);

    auto headers = std::make_unique<TIdHeaderList>();
    if (RawHeaders.Count() > 0) headers->Assign(RawHeaders);

    auto address = [&](const TIdEMailAddressItem& item) {
        return FormatAddressHeader(item, headerEncoding, transfer, headerCharSet);
    };
    auto addressList = [&](const TIdEMailAddressList& list) {
        return FormatAddressListHeader(list, headerEncoding, transfer, headerCharSet);
    };
    auto headerText = [&](const std::string& text) {
        return EncodeHeaderText(text, "", headerEncoding, transfer, headerCharSet);
    };
    const std::string none;

    // Every field is set, so an empty value also drops a line of that name
    // taken over from RawHeaders.
    headers->SetHeaderValue("From", address(From));
    headers->SetHeaderValue("Subject", headerText(Subject));
    headers->SetHeaderValue("To", addressList(Recipients));
    headers->SetHeaderValue("Cc", addressList(CCList));
    headers->SetHeaderValue("Newsgroups", NewsGroups.Empty() ? none : NewsGroups.CommaText());
    headers->SetHeaderValue("Content-Type", mime ? ContentType : none);
    // MIME-Version is written only in MIME mode, and only when the message has parts.
    headers->SetHeaderValue("MIME-Version", mime && Parts.Count() > 0 ? std::string("1.0") : none);
    headers->SetHeaderValue("Content-Transfer-Encoding", mime ? ContentTransferEncoding : none);
    headers->SetHeaderValue("Sender", Sender.Text());
    headers->SetHeaderValue("Reply-To", addressList(ReplyTo));
    headers->SetHeaderValue("Organization", headerText(Organization));
    headers->SetHeaderValue("Disposition-Notification-To", address(ReceiptRecipient));
    headers->SetHeaderValue("References", References);
    // A Date of 0 means now, taken from Clock or else the system clock; the zone comes from
    // TimeZone or else the system.
    const TDateTime moment = Date == 0 ? (Clock ? *Clock : SystemClock()).Now() : Date;
    headers->SetHeaderValue("Date", FormatInternetDate(moment, TimeZone ? *TimeZone : SystemTimeZone()));
    // The value is the priority's position plus one: mpHighest gives 1, mpNormal 3 and mpLowest 5.
    headers->SetHeaderValue("X-Priority", std::to_string(static_cast<int>(Priority) + 1));
    headers->SetHeaderValue("X-Library", kXLibrary);

    headers->AddStrings(ExtraHeaders);
    return headers;
}
