/*
 * Collects a message's mailbox addresses into an SMTP envelope, keeping only each mailbox's
 * address string.
 */
#include "smtp/Envelope.h"

#include "mime/EmailAddress.h"
#include "mime/Message.h"

namespace smtpclt::smtp {

Envelope Envelope::Of(const mime::Message& message) {
    Envelope envelope;
    envelope.from = message.from.address;
    // Bcc addresses become recipients too. Within each list the order is kept, and a duplicate
    // address is added again.
    for (const std::vector<mime::EmailAddress>* list :
         {&message.recipients, &message.cc_list, &message.bcc_list})
        for (const mime::EmailAddress& mailbox : *list) envelope.recipients.push_back(mailbox.address);
    return envelope;
}

}  // namespace smtpclt::smtp
