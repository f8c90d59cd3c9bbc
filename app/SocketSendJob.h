#pragma once
#include <memory>

#include "app/SendJob.h"

namespace smtpclt::app {

// The real send: a Sender over a socket transport that Abort() can wake.
std::unique_ptr<SendJob> NewSocketSendJob();

}  // namespace smtpclt::app
