/*
 * Builds the per-message delivery record that the report, receipt and log lines are printed from.
 * SessionFacts::Of captures the session's host, port, TLS and login state while the client is
 * still connected. RecordDelivery copies those facts and the envelope into a DeliveryRecord. It
 * then fills in the outcome either from the transaction result or, when an exception was captured,
 * by classifying it and rethrowing it to read its SMTP code, reply and refused recipients.
 * ReplyLine turns each reply into the single line these records store.
 */
#include "app/DeliveryOutcome.h"

#include "app/ExitStatus.h"
#include "app/RetryPolicy.h"
#include "net/ReplyError.h"
#include "smtp/Failure.h"

namespace smtpclt::app {

SessionFacts SessionFacts::Of(const smtp::SmtpClient& client, const std::string& user) {
    SessionFacts facts;
    facts.host = client.options().connection.host;
    facts.port = client.options().connection.port;
    // With no transport this is false, so a session that never connected records tls=off.
    facts.tls = client.transport() && client.transport()->tls_active();
    facts.auth = client.authenticated();
    // The user name is kept only when the login succeeded, so a name that was configured but never
    // used stays out of the log.
    facts.user = facts.auth ? user : std::string();
    return facts;
}

std::string ReplyLine(const net::Reply& reply) {
    // Uses the text code when there is one, otherwise the numeric code as digits, then appends
    // each text line after a blank, so a multiline reply becomes one line.
    std::string line = reply.TextCode().empty() ? std::to_string(reply.NumericCode()) : reply.TextCode();
    for (const std::string& text : reply.Text()) line += " " + text;
    return line;
}

DeliveryRecord RecordDelivery(const SessionFacts& session, const smtp::Envelope& envelope,
                              const std::string& message_id, const smtp::TransactionResult* result,
                              const std::exception_ptr& failure) {
    DeliveryRecord record;
    record.message_id = message_id;
    record.host = session.host;
    record.port = session.port;
    record.tls = session.tls;
    record.auth = session.auth;
    record.user = session.user;
    record.from = envelope.from;
    record.recipients = envelope.recipients;
    const auto add_refused = [&record](const std::vector<smtp::RecipientRefusal>& refused) {
        for (const smtp::RecipientRefusal& r : refused)
            record.refused.push_back({r.address, ReplyLine(r.reply)});
    };
    // Success path: result may be null, in which case the record is still sent but carries no
    // size, end reply or SMTP status.
    if (!failure) {
        if (result) {
            add_refused(result->refused);
            record.size = result->size;
            record.dsn_not_offered = result->dsn_not_offered;
            if (result->end_reply) {
                record.end_reply = ReplyLine(*result->end_reply);
                record.smtp_status = result->end_reply->NumericCode();
                record.smtp_message = record.end_reply;
            }
        }
        // Any refused recipient makes the message partial, yet the exit code stays kSent because
        // others took it.
        record.status = record.refused.empty() ? DeliveryStatus::kSent : DeliveryStatus::kPartial;
        record.exit_code = exit_status::kSent;
        return record;
    }
    // Failure path: an outcome-unknown failure stays unknown, whatever IsRetryable would say, so
    // it is never marked as deferred and retried.
    const smtp::Failure kind = smtp::Classify(failure);
    record.exit_code = exit_status::ForFailure(kind);
    if (kind.kind == smtp::FailureKind::kOutcomeUnknown)
        record.status = DeliveryStatus::kUnknown;
    else
        record.status = IsRetryable(kind) ? DeliveryStatus::kDeferred : DeliveryStatus::kFailed;
    // The exception is rethrown only to inspect its type; handlers are tried in order, so
    // RecipientsRefusedError is matched before net::ReplyError.
    try {
        std::rethrow_exception(failure);
    } catch (const smtp::RecipientsRefusedError& e) {
        add_refused(e.refused());
        record.error = e.what();
        record.smtp_status = e.code();
        record.smtp_message = ReplyLine(e.reply());
    } catch (const net::ReplyError& e) {
        record.error = e.what();
        record.smtp_status = e.code();
        record.smtp_message = ReplyLine(e.reply());
        // end_reply is set only when the failing reply answered the end of data, not an earlier
        // command.
        if (e.command() == smtp::verbs::kEndOfData) record.end_reply = record.smtp_message;
    } catch (const std::exception& e) {
        record.error = e.what();
    } catch (...) {
        record.error = "unknown failure";
    }
    // A size known from the result is kept even though the send failed.
    if (result) record.size = result->size;
    return record;
}

}  // namespace smtpclt::app
