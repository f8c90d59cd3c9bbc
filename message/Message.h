#pragma once
#include <functional>
#include <memory>
#include <string>

#include "message/EMailAddress.h"
#include "message/HeaderList.h"
#include "message/HeaderWords.h"
#include "message/MIMEBoundary.h"
#include "message/MessageParts.h"
#include "net/BaseComponent.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/StringList.h"
#include "platform/TimeZone.h"

enum class TIdMessageEncoding { meMIME, meUU };
enum class TIdMessagePriority { mpHighest, mpHigh, mpNormal, mpLow, mpLowest };

// May change the header encoding settings before the headers are built.
using TIdInitializeIsoEvent =
    std::function<void(TTransfer& v_transfer_header, char& v_header_encoding, std::string& v_char_set)>;

// The value of the "X-Library" header line.
inline const std::string kXLibrary = "smtpclt 1.0";

// One Internet message while it is composed and sent.
class TIdMessage : public TIdBaseComponent {
public:
    // Needs the encoder registry (RegisterMessageEncoders) for "MIME".
    TIdMessage();
    ~TIdMessage() override;

    // The message text, one line per entry (an entry may hold CR LF itself).
    TStringList body;
    // "To"; envelope recipients.
    TIdEMailAddressList recipients;
    // Envelope recipients only; never a header.
    TIdEMailAddressList bcc_list;
    // "Cc"; envelope recipients.
    TIdEMailAddressList cc_list;
    TIdMessageParts parts;
    TStringList news_groups;
    // Header lines kept as they stand; a build starts from a copy of them.
    TIdHeaderList raw_headers;
    TIdEMailAddressItem from;
    TIdEMailAddressList reply_to;
    // "Sender", written as its text form.
    TIdEMailAddressItem sender;
    // Appended after the generated header lines.
    TIdHeaderList extra_headers;
    // "Disposition-Notification-To".
    TIdEMailAddressItem receipt_recipient;

    std::string char_set;
    std::string content_type;
    std::string content_transfer_encoding;
    // Not written when sending.
    std::string content_disposition;
    // 0 stands for the moment of sending.
    TDateTime date = 0;
    bool no_encode = false;
    // Reading side only.
    bool no_decode = false;
    std::string organization;
    TIdMessagePriority priority = TIdMessagePriority::mpNormal;
    std::string references;
    std::string subject;
    TIdInitializeIsoEvent on_initialize_iso;

    // The boundaries of a message being read; sending only clears them.
    TIdMIMEBoundary mime_boundary;

    // Where "the moment of sending" and the zone offset come from; null means
    // the system's. Tests fix them so the Date line is known.
    const TClock* clock = nullptr;
    const TTimeZoneSource* time_zone = nullptr;

    // True exactly when Date is 0; writing either value sets Date to 0.
    bool UseNowForDate() const { return date == 0; }
    void SetUseNowForDate(bool) { date = 0; }

    TIdMessageEncoding Encoding() const { return encoding_; }
    // Stores the value, then sets AttachmentEncoding to "MIME" or "UUE".
    void SetEncoding(TIdMessageEncoding value);

    // The part encoder's name, held by Parts.
    const std::string& AttachmentEncoding() const { return parts.AttachmentEncoding(); }
    void SetAttachmentEncoding(const std::string& name) { parts.SetAttachmentEncoding(name); }

    // Calls OnInitializeISO when it is set.
    virtual void FireInitializeISO(TTransfer& transfer, char& header_encoding, std::string& char_set);
    // Clears every header field, the parts and the body; the encoding
    // settings, NoEncode and NoDecode stay.
    virtual void Reset();

    // The header lines of the message, in their order on the wire. Stores the
    // prepared content type back into ContentType and refreshes the tallies
    // of Parts. Raises EIdMessageException in UU mode with a text part or a
    // related attachment.
    std::unique_ptr<TIdHeaderList> BuildHeaders();

private:
    TIdMessageEncoding encoding_ = TIdMessageEncoding::meMIME;
};
