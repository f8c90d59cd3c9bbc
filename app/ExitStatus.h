#pragma once
#include <string>

#include "smtp/Failure.h"

namespace smtpclt::app {

// Exit statuses of a send, as mail tools use them (sysexits.h): the command
// line exits with them, and the delivery log names them.
namespace exit_status {

inline constexpr int kSent = 0;
inline constexpr int kUsage = 64;        // EX_USAGE: usage error or malformed address
inline constexpr int kNoInput = 66;      // EX_NOINPUT: a file cannot be opened
inline constexpr int kNoHost = 68;       // EX_NOHOST: host not found
inline constexpr int kUnavailable = 69;  // EX_UNAVAILABLE: refused, timed out, unreachable
inline constexpr int kIoError = 74;      // EX_IOERR: any other input/output error
inline constexpr int kTempFail = 75;     // EX_TEMPFAIL: the server's 4xx
inline constexpr int kProtocol = 76;     // EX_PROTOCOL: the server's 5xx or a protocol error
inline constexpr int kNoPerm = 77;       // EX_NOPERM: login refused, or no password from its command
inline constexpr int kConfig = 78;       // EX_CONFIG: the accounts file is wrong or unsafe

// The status for a failed session, by its kind (smtp::Classify), never by
// its words.
int ForFailure(const smtp::Failure& failure);

// sysexits.h's name of a status ("EX_OK", "EX_TEMPFAIL", ...); a number it
// does not name as the number ("3").
std::string Name(int status);

}  // namespace exit_status

}  // namespace smtpclt::app
