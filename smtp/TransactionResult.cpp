/*
 * Builds the two errors a transaction can end in. RecipientsRefusedError copies the first
 * refusal's reply, command, enhanced status and message parts, and keeps every refusal.
 * OutcomeUnknownError prefixes the cause's first message part with a warning that the message may
 * already be delivered.
 */
#include "smtp/TransactionResult.h"

#include <utility>

namespace smtpclt::smtp {

namespace {

const char* const kMayHaveBeenDelivered =
    "No reply came to the end of the data, so the message may have been delivered and is not sent again: ";

std::vector<std::string> WithMayHaveBeenDelivered(const Error& cause) {
    std::vector<std::string> parts = cause.Parts();
    // A cause with no parts gets one empty part, so the warning still has a part to go in front
    // of.
    if (parts.empty()) parts.emplace_back();
    parts.front().insert(0, kMayHaveBeenDelivered);
    return parts;
}

}  // namespace

RecipientsRefusedError::RecipientsRefusedError(const net::ReplyError& first,
                                               std::vector<RecipientRefusal> refused)
    : net::ReplyError(first.reply(), first.command(), first.enhanced_status(), first.Parts()),
      refused_(std::move(refused)) {}

OutcomeUnknownError::OutcomeUnknownError(const Error& cause) : Error(WithMayHaveBeenDelivered(cause)) {}

}  // namespace smtpclt::smtp
