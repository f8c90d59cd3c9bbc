/*
 * Tests RecordDelivery, which builds a DeliveryRecord from the session facts, the envelope, a
 * Message-ID and either a transaction result or a captured exception. One table lists the ways a
 * transaction can end, with the status, exit code, end reply and refused count each must yield.
 * Recipients and Message-ID are expected to be copied unchanged in every case.
 */
#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "app/DeliveryOutcome.h"
#include "app/ExitStatus.h"
#include "net/ConnectionClosedError.h"
#include "net/ReplyError.h"
#include "smtp/SmtpCommand.h"
#include "smtp/TransactionResult.h"

namespace smtpclt::app {
namespace {

// Parses "code text" as a single reply line, the way it would arrive from a server.
net::Reply ReplyOf(int code, const std::string& text) {
    net::Reply reply;
    reply.ParseReplyLines({std::to_string(code) + " " + text});
    return reply;
}

// How a message ended decides its status, exit status and the reply its
// record keeps: never "sent" for a failure, never a retry for a "." that
// may have gone.
TEST(DeliveryOutcome, StatusFromHowTheTransactionEnded) {
    smtp::Envelope envelope;
    envelope.from = "alice@example.com";
    envelope.recipients = {"bob@example.com", "carol@example.com"};
    SessionFacts facts;
    facts.host = "smtp.example.com";
    facts.port = 587;

    smtp::TransactionResult sent;
    sent.accepted = envelope.recipients;
    sent.end_reply = ReplyOf(250, "2.0.0 Ok: queued as 4XyZ");
    sent.size = 321;
    // A copy of the full success with one recipient moved to refused, so the two cases differ only
    // there.
    smtp::TransactionResult partial = sent;
    partial.accepted = {"bob@example.com"};
    partial.refused = {{"carol@example.com", ReplyOf(550, "5.1.1 No such user")}};

    // A 451 to the end of the data, which the table expects to defer with a temporary-failure exit
    // code and to keep as the end reply.
    const net::ReplyError end_refused(ReplyOf(451, "4.3.0 Try again"), smtp::verbs::kEndOfData, "4.3.0");
    const net::ReplyError rcpt_refused(ReplyOf(550, "5.1.1 No such user"), smtp::verbs::kRcpt, "5.1.1");
    const smtp::RecipientsRefusedError all_refused(
        rcpt_refused, {{"carol@example.com", ReplyOf(550, "5.1.1 No such user")}});
    // The what field names each case through SCOPED_TRACE, so a failing expectation shows which
    // ending produced it.
    const struct {
        const char* what;
        const smtp::TransactionResult* result;
        std::exception_ptr failure;
        DeliveryStatus status;
        int exit_code;
        std::string end_reply;
        std::size_t refused;
    } cases[] = {
        {"sent", &sent, nullptr, DeliveryStatus::kSent, exit_status::kSent, "250 2.0.0 Ok: queued as 4XyZ",
         0},
        {"partial", &partial, nullptr, DeliveryStatus::kPartial, exit_status::kSent,
         "250 2.0.0 Ok: queued as 4XyZ", 1},
        {"4xx to the end of the data", nullptr, std::make_exception_ptr(end_refused),
         DeliveryStatus::kDeferred, exit_status::kTempFail, "451 4.3.0 Try again", 0},
        {"a recipient refused, all or nothing", nullptr, std::make_exception_ptr(all_refused),
         DeliveryStatus::kFailed, exit_status::kProtocol, "", 1},
        {"dropped before the end", nullptr, std::make_exception_ptr(net::ConnectionClosedError()),
         DeliveryStatus::kDeferred, exit_status::kIoError, "", 0},
        {"dropped after the end", nullptr,
         std::make_exception_ptr(smtp::OutcomeUnknownError(net::ConnectionClosedError())),
         DeliveryStatus::kUnknown, exit_status::kTempFail, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case passes either a result or a failure, never both; the result pointer is null
        // for every failure.
        const DeliveryRecord record = RecordDelivery(facts, envelope, "<m@example.com>", c.result, c.failure);
        EXPECT_EQ(record.status, c.status);
        EXPECT_EQ(record.exit_code, c.exit_code);
        EXPECT_EQ(record.end_reply, c.end_reply);
        EXPECT_EQ(record.refused.size(), c.refused);
        // An error text is expected exactly when a failure was passed, so even the partial success
        // carries none.
        EXPECT_EQ(record.error.empty(), !c.failure);
        EXPECT_EQ(record.recipients, envelope.recipients);
        EXPECT_EQ(record.message_id, "<m@example.com>");
    }
}

}  // namespace
}  // namespace smtpclt::app
