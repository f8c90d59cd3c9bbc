#pragma once
#include <optional>
#include <string>

#include "app/history/RecipientHistory.h"

namespace smtpclt::app {

// Where the window keeps its settings: beside the recipient history, not
// under it, since saving the history rewrites its key whole.
inline constexpr const char* kWindowSettingsKey = "software\\korvane\\smtpclient-window";

// The boxes the window remembers from one send to the next start. The
// password is never among them.
struct WindowSettings {
    std::string host;
    std::string port;
    std::string security;  // the security box's text: "None", "STARTTLS" or "SSL/TLS"
    std::string username;
    std::string helo_name;
    std::string from;
    std::string from_name;
    std::string content_type;  // "text/plain", "text/html" or "text/plain + text/html"
    std::string account;       // the account chosen from the accounts file; empty: none

    bool operator==(const WindowSettings&) const = default;

    // The stored settings; nothing when none were saved. Raises
    // RegistryError for a store that cannot be read or a value of another type.
    static std::optional<WindowSettings> Load(const std::string& registry_file);
    // Replaces the stored settings in one change of the store.
    void Save(const std::string& registry_file) const;
};

}  // namespace smtpclt::app
