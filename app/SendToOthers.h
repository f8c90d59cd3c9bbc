#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/DeliveryRecord.h"
#include "app/Sender.h"

namespace smtpclt::app {

// A send given up because the server refused some of its recipients (all or
// nothing), while it took others: the window offers to send to those.
struct SendToOthersOffer {
    std::vector<RefusedRecipient> refused;
    std::vector<std::string> others;  // the recipients the server took, in envelope order
};

// The offer after a send of fields that ended in result: when it failed with
// smtp::RecipientsRefusedError, the server took at least one recipient, and
// fields did not already allow refusals. None otherwise.
std::optional<SendToOthersOffer> OfferToSendToOthers(const SendRequest& fields, const SendResult& result);

// The question of an offer, one refused recipient with its reply per line,
// each line printable (platform::PrintableText):
//   The server refused 1 of 3 recipients, so the message was not sent:
//   nobody@example.com: 550 5.1.1 No such user
//
//   Send it to the other 2?
std::string SendToOthersQuestion(const SendToOthersOffer& offer);

// The refused recipients of a send that reached the others, one per line:
// "not delivered to bob@example.com: 550 5.1.1 No such user"; empty unless
// record's status is partial.
std::string NotDeliveredLines(const DeliveryRecord& record);

}  // namespace smtpclt::app
