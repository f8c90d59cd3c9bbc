#pragma once
#include <exception>
#include <string>

#include "app/ExitStatus.h"

namespace smtpclt::cli {

// Exit statuses of smtpclt-send, as mail tools use them (sysexits.h).
namespace exit_status {

// The statuses themselves live with the session's mapping in app/, which the
// window's log shares.
using app::exit_status::kConfig;
using app::exit_status::kIoError;
using app::exit_status::kNoHost;
using app::exit_status::kNoInput;
using app::exit_status::kNoPerm;
using app::exit_status::kProtocol;
using app::exit_status::kSent;
using app::exit_status::kTempFail;
using app::exit_status::kUnavailable;
using app::exit_status::kUsage;

// The status for a failure: the program's own by their type, the session's
// by their kind (smtp::Classify).
int For(const std::exception& failure);
int For(std::exception_ptr failure);

}  // namespace exit_status

}  // namespace smtpclt::cli
