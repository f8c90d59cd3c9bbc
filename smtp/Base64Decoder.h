#pragma once
#include <optional>
#include <string>

namespace smtpclt::smtp {

// base64 text (RFC 4648 section 4) back to bytes, for the challenges of an
// authentication dialogue; blanks are skipped. nullopt when the text holds
// anything else, or data after the padding.
std::optional<std::string> DecodeBase64(const std::string& text);

}  // namespace smtpclt::smtp
