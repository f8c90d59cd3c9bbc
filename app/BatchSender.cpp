#include "app/BatchSender.h"

#include <thread>
#include <utility>

#include "smtp/Failure.h"

namespace smtpclt::app {

using smtp::FailureKind;
using smtp::FailureStage;

namespace {

std::chrono::milliseconds Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// The connection is gone with the message not yet ended: the server took
// nothing, and a new session may send it at once (RFC 5321 section 3.8).
bool Dropped(const smtp::Failure& failure) {
    return failure.reply_code == 421 || failure.kind == FailureKind::kConnectionClosed ||
           failure.kind == FailureKind::kReadTimedOut;
}

// A failure after which the session can go on: the server refused with a
// reply (not 421), or the client refused before writing.
bool KeepsSession(const smtp::Failure& failure) {
    switch (failure.kind) {
        case FailureKind::kMessageTooLarge:
        case FailureKind::kUtf8Address:
        case FailureKind::kAuthUnavailable:
            return true;
        default:
            return failure.reply_code != 0 && failure.reply_code != 421;
    }
}

}  // namespace

BatchSender::BatchSender(SendRequest fields, BatchOptions options)
    : fields_(std::move(fields)), options_(std::move(options)) {}

void BatchSender::Run(const std::function<std::optional<BatchEntry>()>& next,
                      const std::function<void(const DeliveryRecord&)>& on_record) {
    on_record_ = on_record;
    const auto drain_retries = [this] {
        while (!retries_.empty()) {
            Retry retry = std::move(retries_.front());
            retries_.pop_front();
            Wait(retry.wait);
            Send(std::move(retry.job));
        }
    };
    while (std::optional<BatchEntry> entry = next()) {
        if (entry->unreadable) {
            DeliveryRecord record = std::move(*entry->unreadable);
            record.source = entry->source;
            Emit(std::move(record));
            continue;
        }
        Send(Job{std::move(*entry), RetrySchedule(options_.retry), options_.free_reconnects,
                 std::chrono::steady_clock::now()});
        drain_retries();
    }
    SettlePending(true);
    drain_retries();
    CloseSession();
    on_record_ = nullptr;
}

void BatchSender::Send(Job job) {
    for (;;) {
        if (fatal_) {
            Emit(Record(job, nullptr, fatal_, Facts()));
            return;
        }
        std::exception_ptr failure;
        std::optional<smtp::TransactionResult> result;
        bool opened = false;
        bool logged_in = true;
        try {
            smtp::SmtpClient& client = OpenSession();
            opened = true;
            ++sent_in_session_;
            try {
                result = client.SendPrepared(job.entry.envelope, *job.entry.message);
            } catch (...) {
                logged_in = fields_.username.empty() || client.authenticated();
                throw;
            }
        } catch (const Error&) {
            failure = std::current_exception();
        }
        // The held message's "." was answered with this one's replies, or
        // is answered now.
        const SessionFacts facts = Facts();
        SettlePending(failure != nullptr);
        if (!failure) {
            if (result->end_reply)
                Emit(Record(job, &*result, nullptr, facts));
            else
                pending_ = Pending{std::move(job), std::move(*result), facts};
            return;
        }
        const smtp::Failure kind = smtp::Classify(failure);
        // Failing before its login was done, the session fails every message;
        // a refusal of MAIL or RCPT is this message's alone.
        const bool setup = !opened || kind.stage == FailureStage::kLogin ||
                           (!logged_in && kind.stage == FailureStage::kUnknown);
        // Only a refusal leaves the session in a known state: after a
        // reply that did not come in time, a late one would be read as the
        // next command's.
        if (!KeepsSession(kind) || !session_ || !session_->client().IsConnected()) CloseSession();
        if (kind.kind == FailureKind::kOutcomeUnknown || !IsRetryable(kind)) {
            if (setup) fatal_ = failure;
            Emit(Record(job, nullptr, failure, facts));
            return;
        }
        if (Dropped(kind) && job.free_reconnects > 0) {
            --job.free_reconnects;
            CloseSession();
            continue;
        }
        const std::optional<std::chrono::milliseconds> wait = job.schedule.NextDelay(Since(job.start));
        if (!wait) {
            if (setup) fatal_ = failure;
            Emit(Record(job, nullptr, failure, facts));
            return;
        }
        NotifyRetry(failure, *wait, job.schedule.attempt());
        Wait(*wait);
    }
}

smtp::SmtpClient& BatchSender::OpenSession() {
    if (session_ && options_.batch_size && sent_in_session_ >= *options_.batch_size) {
        // Servers cap the messages of a session: a new one, and a new login.
        CloseSession();
        Wait(options_.relogin_delay);
    }
    if (session_ && session_->client().IsConnected()) return session_->client();
    CloseSession();
    session_ = std::make_unique<Session>(fields_, observer, make_transport);
    sent_in_session_ = 0;
    smtp::SmtpClient& client = session_->Open();
    client.set_hold_end_of_data(true);
    return client;
}

void BatchSender::CloseSession() {
    SettlePending(true);
    if (!session_) return;
    // The outcome of every message is decided by now.
    (void)session_->Close();
    session_.reset();
}

void BatchSender::SettlePending(bool finish) {
    if (!pending_) return;
    smtp::SmtpClient* client = session_ ? &session_->client() : nullptr;
    std::optional<smtp::EndOfDataOutcome> end = client ? client->TakeHeldEnd() : std::nullopt;
    if (!end && finish && client && client->end_held()) {
        client->FinishHeldEnd();
        end = client->TakeHeldEnd();
    }
    if (!end && !finish) return;
    Pending pending = std::move(*pending_);
    pending_.reset();
    std::exception_ptr failure;
    if (end) {
        pending.result.end_reply = end->reply;
        failure = end->failure;
    } else {
        // Never written: the session went before it.
        failure = std::make_exception_ptr(smtp::OutcomeUnknownError(Error("The session ended")));
    }
    const smtp::Failure kind = smtp::Classify(failure);
    // No reply came to the "." in time: a late one would be read as the
    // answer to the next command, so the session is not used again.
    if (finish && failure && kind.kind == FailureKind::kOutcomeUnknown && session_) {
        (void)session_->Close();
        session_.reset();
    }
    std::optional<std::chrono::milliseconds> wait;
    if (failure && kind.kind != FailureKind::kOutcomeUnknown && IsRetryable(kind))
        wait = pending.job.schedule.NextDelay(Since(pending.job.start));
    if (wait) {
        NotifyRetry(failure, *wait, pending.job.schedule.attempt());
        retries_.push_back(Retry{std::move(pending.job), *wait});
    } else {
        on_record_(Record(pending.job, &pending.result, failure, pending.facts));
    }
    while (!queued_.empty()) {
        on_record_(queued_.front());
        queued_.pop_front();
    }
}

void BatchSender::Emit(DeliveryRecord record) {
    if (pending_) {
        queued_.push_back(std::move(record));
        return;
    }
    on_record_(record);
}

void BatchSender::Wait(std::chrono::milliseconds wait) {
    SettlePending(true);
    if (wait.count() <= 0) return;
    if (sleep)
        sleep(wait);
    else
        std::this_thread::sleep_for(wait);
}

void BatchSender::NotifyRetry(const std::exception_ptr& failure, std::chrono::milliseconds wait,
                              int next_attempt) {
    if (!on_retry) return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        on_retry(RetryNotice{e, wait, next_attempt});
    }
}

DeliveryRecord BatchSender::Record(const Job& job, const smtp::TransactionResult* result,
                                   const std::exception_ptr& failure, const SessionFacts& facts) const {
    DeliveryRecord record = RecordDelivery(facts, job.entry.envelope, job.entry.message_id, result, failure);
    record.source = job.entry.source;
    return record;
}

SessionFacts BatchSender::Facts() const {
    if (session_) return SessionFacts::Of(session_->client(), fields_.username);
    // No session yet: where it would have connected.
    const smtp::SmtpOptions options = SessionOptions(fields_);
    SessionFacts facts;
    facts.host = options.connection.host;
    facts.port = options.connection.port;
    return facts;
}

}  // namespace smtpclt::app
