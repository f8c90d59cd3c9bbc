/*
 * Decides whether a send that failed because some recipients were refused can be offered again to
 * the rest. It also words the question for that offer and the per-recipient lines for a partial
 * delivery.
 */
#include "app/SendToOthers.h"

#include <algorithm>

#include "platform/TextUtils.h"
#include "smtp/TransactionResult.h"

namespace smtpclt::app {

namespace {

// Rethrowing is how the stored exception's type is tested; any other type gives false.
bool IsRecipientsRefused(const std::exception_ptr& failure) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const smtp::RecipientsRefusedError&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::string RefusalLine(const RefusedRecipient& refused) {
    return platform::PrintableText(refused.address + ": " + refused.reply);
}

}  // namespace

std::optional<SendToOthersOffer> OfferToSendToOthers(const SendRequest& fields, const SendResult& result) {
    // If fields already allow refusals, a successful send or another kind of failure means there
    // is nothing to offer.
    if (fields.rcpt_allowfails || result.sent || !IsRecipientsRefused(result.failure)) return std::nullopt;
    const DeliveryRecord& record = result.record;
    SendToOthersOffer offer;
    offer.refused = record.refused;
    // Walks the envelope's recipients in order and keeps each one whose address no refusal names
    // exactly.
    for (const std::string& recipient : record.recipients) {
        const bool refused = std::any_of(record.refused.begin(), record.refused.end(),
                                         [&](const RefusedRecipient& r) { return r.address == recipient; });
        if (!refused) offer.others.push_back(recipient);
    }
    // There is no offer when every recipient was refused, or when the record lists no refusals.
    if (offer.others.empty() || offer.refused.empty()) return std::nullopt;
    return offer;
}

std::string SendToOthersQuestion(const SendToOthersOffer& offer) {
    const std::size_t all = offer.refused.size() + offer.others.size();
    std::string text = "The server refused " + std::to_string(offer.refused.size()) + " of " +
                       std::to_string(all) + " recipients, so the message was not sent:\n";
    for (const RefusedRecipient& refused : offer.refused) text += RefusalLine(refused) + "\n";
    const std::size_t others = offer.others.size();
    // One other recipient reads "the other one"; three read "the other 3".
    text += "\nSend it to the other " + (others == 1 ? std::string("one") : std::to_string(others)) + "?";
    return text;
}

std::string NotDeliveredLines(const DeliveryRecord& record) {
    // A record that is not partial gives an empty text.
    if (record.status != DeliveryStatus::kPartial) return {};
    std::string lines;
    for (const RefusedRecipient& refused : record.refused) {
        if (!lines.empty()) lines += '\n';
        lines += "not delivered to " + RefusalLine(refused);
    }
    return lines;
}

}  // namespace smtpclt::app
