/*
 * Maps each status to its format and fills the first %s with the argument before handing the text
 * to the listener.
 */
#include "net/Status.h"

namespace smtpclt::net {

const char* StatusFormat(Status status) {
    switch (status) {
        case Status::kResolving:
            return "Resolving hostname %s.";
        case Status::kConnecting:
            return "Connecting to %s.";
        case Status::kConnected:
            return "Connected.";
        case Status::kDisconnecting:
            return "Disconnecting.";
        case Status::kDisconnected:
            return "Disconnected.";
        case Status::kStatusText:
            return "%s";
    }
    // Reached only for a value outside the enum; the bare %s then shows the argument alone.
    return "%s";
}

void NotifyStatus(const StatusEvent& event, Status status, const std::string& argument) {
    if (!event) return;
    std::string text = StatusFormat(status);
    const auto at = text.find("%s");
    // Only the first %s is replaced, and a format without one ignores the argument, so kConnected
    // always gives "Connected.".
    if (at != std::string::npos) text.replace(at, 2, argument);
    event(status, text);
}

}  // namespace smtpclt::net
