/*
 * Wraps a send job so that Run first reads the account's secret into a copy of the fields and then
 * hands that copy to the wrapped job. Abort raises the job's own AbortSignal, whose eventfd the
 * secret command receives, and then aborts the wrapped job.
 */
#include "app/AccountSendJob.h"

#include <utility>

#include "app/AbortSignal.h"

namespace smtpclt::app {

namespace {

class AccountSendJob : public SendJob {
public:
    AccountSendJob(std::unique_ptr<SendJob> send, AccountRequest account, std::chrono::seconds timeout)
        : send_(std::move(send)), account_(std::move(account)), timeout_(timeout) {}

    SendJobResult Run(const SendRequest& fields, const StatusTimeSource& status_time,
                      SendProgress& progress) override {
        // A copy, since fields is const and the secret must stay out of the caller's request.
        SendRequest with_secret = fields;
        account_.ReadSecret(with_secret, timeout_, abort_signal_.wake_handle());
        return send_->Run(with_secret, status_time, progress);
    }

    // Any thread: a command still running is stopped, and the send.
    void Abort() override {
        abort_signal_.Raise();
        send_->Abort();
    }

private:
    std::unique_ptr<SendJob> send_;
    const AccountRequest account_;
    const std::chrono::seconds timeout_;
    AbortSignal abort_signal_;
};

}  // namespace

std::unique_ptr<SendJob> NewAccountSendJob(std::unique_ptr<SendJob> send, AccountRequest account,
                                           std::chrono::seconds secret_timeout) {
    return std::make_unique<AccountSendJob>(std::move(send), std::move(account), secret_timeout);
}

}  // namespace smtpclt::app
