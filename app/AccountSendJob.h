#pragma once
#include <chrono>
#include <memory>

#include "app/AccountRequest.h"
#include "app/SendJob.h"

namespace smtpclt::app {

// A send job of the window that first takes the login's password or token
// from the account's command (AccountRequest::ReadSecret), on the job's
// worker thread, so a slow command never stops the window; then runs send
// with the fields that hold it. The secret lives only in that copy of the
// fields. A command that fails raises SecretCommandError from Run.
std::unique_ptr<SendJob> NewAccountSendJob(std::unique_ptr<SendJob> send, AccountRequest account,
                                           std::chrono::seconds secret_timeout);

}  // namespace smtpclt::app
