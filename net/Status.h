#pragma once
#include <functional>
#include <string>

namespace smtpclt::net {

// What a connection is doing, for a status line.
enum class Status { kResolving, kConnecting, kConnected, kDisconnecting, kDisconnected, kStatusText };

// Receives each status with its text already formatted.
using StatusEvent = std::function<void(Status status, const std::string& text)>;

// The format text of each status ("%s" takes the argument).
const char* StatusFormat(Status status);

// Formats the status's text with the argument and calls event when it is set.
void NotifyStatus(const StatusEvent& event, Status status, const std::string& argument = "");

}  // namespace smtpclt::net
