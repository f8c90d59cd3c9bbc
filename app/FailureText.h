#pragma once
#include <exception>
#include <string>

#include "smtp/Failure.h"

namespace smtpclt::app {

// A failure in the window's words: the parts of its message (see
// smtpclt::Error) on one line, after other text (the status line's time),
// each run of line breaks one blank.
std::string WindowText(const std::exception& failure);

// "hint: <sentence>" for a remedy, naming the window's controls; empty for
// Remedy::kNone. The command line words the same remedies in cli/HintLine.
std::string WindowHint(smtp::Remedy remedy);

}  // namespace smtpclt::app
