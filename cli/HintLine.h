#pragma once
#include <string>

#include "smtp/Failure.h"

namespace smtpclt::cli {

// "hint: <sentence>" for a remedy, naming smtpclt-send's options; empty for
// Remedy::kNone. Shown on its own line after the error line.
std::string HintLine(smtp::Remedy remedy);

// The hint after a refresh token the token endpoint refused (invalid_grant).
std::string OAuthGrantHint();

}  // namespace smtpclt::cli
