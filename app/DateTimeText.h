#pragma once
#include <string>

#include "platform/DateTime.h"

namespace smtpclt::app {

// A moment as the status bar shows it: the short date, a blank and the long
// time of the user's regional settings (LC_TIME); the time is left out at
// exactly midnight.
std::string DateTimeToStr(platform::DateTime moment);

}  // namespace smtpclt::app
