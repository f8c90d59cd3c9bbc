#pragma once
#include <memory>

#include "app/SendJob.h"

// The real send: the message and the SMTP client built from the fields.
std::unique_ptr<TSendJob> NewCoreSendJob();
