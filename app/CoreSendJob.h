#pragma once
#include <memory>

#include "app/SendJob.h"

namespace smtpclt::app {

// The real send: the send core over a transport that Abort() can wake.
std::unique_ptr<SendJob> NewCoreSendJob();

}  // namespace smtpclt::app
