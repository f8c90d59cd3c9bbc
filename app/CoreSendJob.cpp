/*
 * Adapts the send core to the send-job interface: each Run builds a fresh core, forwards its
 * progress to the caller and keeps only the status text and any close failure's message, while
 * Abort wakes the I/O handler.
 */
#include "app/CoreSendJob.h"

#include <exception>

#include "app/AbortableIOHandler.h"
#include "platform/Exception.h"

namespace {

std::string MessageOf(const std::exception_ptr& failure) {
    // Reads the text of a stored failure; an exception of neither kind passes on to the caller.
    try {
        std::rethrow_exception(failure);
    } catch (const EException& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return e.what();
    }
}

class TCoreSendJob : public TSendJob {
public:
    TSendJobResult Run(const TSendFields& fields, const TStatusTime& status_time,
                       TSendProgress& progress) override {
        TSendCore core;
        core.status_time = status_time;
        core.on_progress = [&progress](std::int64_t written, std::int64_t expected) {
            progress.Report(written, expected);
        };
        // The handler is a member, so Abort reaches the transport of the send now running.
        core.io_handler = &handler_;
        TSendJobResult result;
        // A malformed address raises before the guarded part.
        TSendOutcome outcome = core.Send(fields);
        result.status_text = outcome.status_text;
        if (outcome.close_failure) result.error = MessageOf(outcome.close_failure);
        return result;
    }

    void Abort() override { handler_.Abort(); }

private:
    TAbortableIOHandler handler_;
};

}  // namespace

std::unique_ptr<TSendJob> NewCoreSendJob() { return std::make_unique<TCoreSendJob>(); }
