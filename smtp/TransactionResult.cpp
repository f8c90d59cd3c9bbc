#include "smtp/TransactionResult.h"

#include <utility>

namespace smtpclt::smtp {

namespace {

const char* const kMayHaveBeenDelivered =
    "the message may have been delivered: its end was sent and no reply came, so it is not sent again";

std::vector<std::string> WithMayHaveBeenDelivered(const Error& cause) {
    std::vector<std::string> parts = cause.Parts();
    while (!parts.empty() && parts.back().empty()) parts.pop_back();
    parts.emplace_back(kMayHaveBeenDelivered);
    return parts;
}

}  // namespace

RecipientsRefusedError::RecipientsRefusedError(const net::ReplyError& first,
                                               std::vector<RecipientRefusal> refused)
    : net::ReplyError(first.reply(), first.command(), first.enhanced_status(), first.Parts()),
      refused_(std::move(refused)) {}

OutcomeUnknownError::OutcomeUnknownError(const Error& cause) : Error(WithMayHaveBeenDelivered(cause)) {}

}  // namespace smtpclt::smtp
