#pragma once
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "net/Reply.h"
#include "net/ReplyError.h"
#include "platform/Error.h"

namespace smtpclt::smtp {

// A recipient the server refused, with its reply to RCPT.
struct RecipientRefusal {
    std::string address;
    net::Reply reply;
};

// How one mail transaction ended: who was accepted, who refused, and the
// reply to "." (none while a batch holds it for the next write).
struct TransactionResult {
    std::vector<std::string> accepted;
    std::vector<RecipientRefusal> refused;
    std::optional<net::Reply> end_reply;
    // The bytes after DATA as SIZE counts them (RFC 1870 section 3).
    std::optional<std::int64_t> size;
    // Notifications were asked for and the server does not offer DSN.
    bool dsn_not_offered = false;
};

// How a "." held for a later write ended: the reply, and the failure when
// it was no 250 or none came.
struct EndOfDataOutcome {
    std::optional<net::Reply> reply;
    std::exception_ptr failure;
};

// Recipients refused and the transaction given up (all or nothing, or none
// accepted): every refusal is kept, and the reply error is the first one's.
class RecipientsRefusedError : public net::ReplyError {
public:
    RecipientsRefusedError(const net::ReplyError& first, std::vector<RecipientRefusal> refused);
    const std::vector<RecipientRefusal>& refused() const { return refused_; }

private:
    std::vector<RecipientRefusal> refused_;
};

// The final "." went out and no reply came: the server may have taken the
// message, so it is never sent again (RFC 5321 section 4.1.1.4, and the
// duplicates of RFC 1047).
class OutcomeUnknownError : public Error {
public:
    explicit OutcomeUnknownError(const Error& cause);
};

}  // namespace smtpclt::smtp
