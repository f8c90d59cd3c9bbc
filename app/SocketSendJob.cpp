#include "app/SocketSendJob.h"

#include <exception>
#include <memory>

#include "app/AbortableTransport.h"
#include "app/FailureText.h"

namespace smtpclt::app {

namespace {

std::string MessageOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return WindowText(e);
    }
}

class SocketSendJob : public SendJob {
public:
    SendJobResult Run(const SendRequest& fields, const StatusTimeSource& status_time,
                      SendProgress& progress) override {
        Sender sender;
        sender.status_time = status_time;
        sender.on_progress = [&progress](std::int64_t written, std::int64_t expected) {
            progress.Report(written, expected);
        };
        sender.make_transport = [signal = abort_signal_] {
            return std::make_unique<AbortableTransport>(signal);
        };
        SendJobResult result;
        // A malformed address raises before the guarded part.
        result.outcome = sender.Send(fields);
        // The close comes after the outcome: the error box shows its failure.
        if (result.outcome->close_failure) result.error = MessageOf(result.outcome->close_failure);
        return result;
    }

    // Any thread; the send now running and every later one fail.
    void Abort() override { abort_signal_->Raise(); }

private:
    const std::shared_ptr<AbortSignal> abort_signal_ = std::make_shared<AbortSignal>();
};

}  // namespace

std::unique_ptr<SendJob> NewSocketSendJob() { return std::make_unique<SocketSendJob>(); }

}  // namespace smtpclt::app
