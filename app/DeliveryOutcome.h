#pragma once
#include <exception>
#include <string>

#include "app/DeliveryRecord.h"
#include "smtp/Envelope.h"
#include "smtp/SmtpClient.h"
#include "smtp/TransactionResult.h"

namespace smtpclt::app {

// What a record needs to know of the session a message went through, taken
// while it is still open (its login and TLS are gone after the close).
struct SessionFacts {
    std::string host;
    int port = 0;
    bool tls = false;
    bool auth = false;
    std::string user;

    // Host and port as the client connects to them.
    static SessionFacts Of(const smtp::SmtpClient& client, const std::string& user);
};

// A reply on one line: "250 2.0.0 Ok: queued as 4XyZ".
std::string ReplyLine(const net::Reply& reply);

// The record of one message: sent, or partly sent (some recipients
// refused), from result; otherwise from failure: unknown when its "." went
// unanswered, deferred when another attempt may mend it, else failed.
DeliveryRecord RecordDelivery(const SessionFacts& session, const smtp::Envelope& envelope,
                              const std::string& message_id, const smtp::TransactionResult* result,
                              const std::exception_ptr& failure);

}  // namespace smtpclt::app
