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
    std::function<void(TTransfer& VTransferHeader, char& VHeaderEncoding, std::string& VCharSet)>;

// The value of the "X-Library" header line.
inline const std::string kXLibrary = "smtpclt 1.0";

// One Internet message while it is composed and sent.
class TIdMessage : public TIdBaseComponent {
public:
    // Needs the encoder registry (RegisterMessageEncoders) for "MIME".
    TIdMessage();
    ~TIdMessage() override;

    // The message text, one line per entry (an entry may hold CR LF itself).
    TStringList Body;
    // "To"; envelope recipients.
    TIdEMailAddressList Recipients;
    // Envelope recipients only; never a header.
    TIdEMailAddressList BccList;
    // "Cc"; envelope recipients.
    TIdEMailAddressList CCList;
    TIdMessageParts Parts;
    TStringList NewsGroups;
    // Header lines kept as they stand; a build starts from a copy of them.
    TIdHeaderList RawHeaders;
    TIdEMailAddressItem From;
    TIdEMailAddressList ReplyTo;
    // "Sender", written as its text form.
    TIdEMailAddressItem Sender;
    // Appended after the generated header lines.
    TIdHeaderList ExtraHeaders;
    // "Disposition-Notification-To".
    TIdEMailAddressItem ReceiptRecipient;

    std::string CharSet;
    std::string ContentType;
    std::string ContentTransferEncoding;
    // Not written when sending.
    std::string ContentDisposition;
    // 0 stands for the moment of sending.
    TDateTime Date = 0;
    bool NoEncode = false;
    // Reading side only.
    bool NoDecode = false;
    std::string Organization;
    TIdMessagePriority Priority = TIdMessagePriority::mpNormal;
    std::string References;
    std::string Subject;
    TIdInitializeIsoEvent OnInitializeISO;

    // The boundaries of a message being read; sending only clears them.
    TIdMIMEBoundary MIMEBoundary;

    // Where "the moment of sending" and the zone offset come from; null means
    // the system's. Tests fix them so the Date line is known.
    const TClock* Clock = nullptr;
    const TTimeZoneSource* TimeZone = nullptr;

    // True exactly when Date is 0; writing either value sets Date to 0.
    bool UseNowForDate() const { return Date == 0; }
    void SetUseNowForDate(bool) { Date = 0; }

    TIdMessageEncoding Encoding() const { return encoding_; }
    // Stores the value, then sets AttachmentEncoding to "MIME" or "UUE".
    void SetEncoding(TIdMessageEncoding value);

    // The part encoder's name, held by Parts.
    const std::string& AttachmentEncoding() const { return Parts.AttachmentEncoding(); }
    void SetAttachmentEncoding(const std::string& name) { Parts.SetAttachmentEncoding(name); }

    // Calls OnInitializeISO when it is set.
    virtual void FireInitializeISO(TTransfer& transfer, char& headerEncoding, std::string& charSet);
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
