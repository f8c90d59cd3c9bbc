#include "smtp/Envelope.h"

#include "mime/EmailAddress.h"
#include "mime/Message.h"

namespace smtpclt::smtp {

Envelope Envelope::Of(const mime::Message& message) {
    Envelope envelope;
    envelope.from = message.from.address;
    for (const mime::EmailAddressList* list : {&message.recipients, &message.cc_list, &message.bcc_list})
        for (std::size_t i = 0; i < list->Count(); ++i) envelope.recipients.push_back((*list)[i].address);
    return envelope;
}

}  // namespace smtpclt::smtp
