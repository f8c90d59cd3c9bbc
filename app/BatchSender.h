#pragma once
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/DeliveryOutcome.h"
#include "app/DeliveryRecord.h"
#include "app/RetryPolicy.h"
#include "app/Sender.h"
#include "app/Session.h"
#include "mime/PreparedMessage.h"
#include "smtp/Envelope.h"

namespace smtpclt::app {

// One entry of a batch: a prepared message with its envelope, or the record
// of a source that gave none (it keeps its place in the order).
struct BatchEntry {
    std::string source;
    std::optional<mime::PreparedMessage> message;
    smtp::Envelope envelope;
    std::string message_id;
    std::optional<DeliveryRecord> unreadable;
};

// How a batch uses its sessions.
struct BatchOptions {
    // A new session (and login) after this many messages; none: one for all.
    std::optional<int> batch_size;
    // The wait before such a new session.
    std::chrono::milliseconds relogin_delay{0};
    // Further attempts of a message after a failure that may mend.
    RetryOptions retry;
    // Reconnects without a wait after a 421 or a dropped connection before a
    // message's final ".", before retry counts.
    int free_reconnects = 1;
};

// Many prepared messages over one session: EHLO, TLS and the login once,
// and with PIPELINING each message's "." in one write with the next one's
// envelope, so a message costs about one round trip. A message that got its
// 250 is never sent again, nor one whose "." went out unanswered (unknown).
class BatchSender {
public:
    BatchSender(SendRequest fields, BatchOptions options);

    // As in Sender.
    smtp::SessionObserver observer;
    smtp::TransportFactory make_transport;
    std::function<void(const RetryNotice&)> on_retry;
    std::function<void(std::chrono::milliseconds)> sleep;

    // Sends every entry next gives (none: the end), and hands each record to
    // on_record in the order of the entries, but for a message tried again
    // after a refused ".": its record comes when its last attempt ends.
    void Run(const std::function<std::optional<BatchEntry>()>& next,
             const std::function<void(const DeliveryRecord&)>& on_record);

private:
    // A message and what is left of its attempts.
    struct Job {
        BatchEntry entry;
        RetrySchedule schedule;
        int free_reconnects;
        std::chrono::steady_clock::time_point start;
    };
    // A message whose "." is held for the next write.
    struct Pending {
        Job job;
        smtp::TransactionResult result;
        SessionFacts facts;
    };
    // A message to send again after a wait.
    struct Retry {
        Job job;
        std::chrono::milliseconds wait;
    };

    void Send(Job job);
    // The session, opened when there is none; a new one after batch_size
    // messages, after the relogin delay.
    smtp::SmtpClient& OpenSession();
    // The held message settled first, then QUIT.
    void CloseSession();
    // The held message's record, once its "." is answered; with finish, the
    // "." is written out and answered now.
    void SettlePending(bool finish);
    void Emit(DeliveryRecord record);
    // Sleeps, after the held message is settled: a server waits for a "."
    // only so long.
    void Wait(std::chrono::milliseconds wait);
    void NotifyRetry(const std::exception_ptr& failure, std::chrono::milliseconds wait, int next_attempt);
    DeliveryRecord Record(const Job& job, const smtp::TransactionResult* result,
                          const std::exception_ptr& failure, const SessionFacts& facts) const;
    SessionFacts Facts() const;

    SendRequest fields_;
    BatchOptions options_;
    std::unique_ptr<Session> session_;
    int sent_in_session_ = 0;
    std::optional<Pending> pending_;
    std::deque<Retry> retries_;
    // Records that wait for the held message's, to keep the order.
    std::deque<DeliveryRecord> queued_;
    std::function<void(const DeliveryRecord&)> on_record_;
    // A failure of the session itself that no attempt mended: the messages
    // left end with it, untried.
    std::exception_ptr fatal_;
};

}  // namespace smtpclt::app
