#pragma once
#include <string>
#include <vector>

namespace smtpclt::net {

// Platform error codes (errno, getaddrinfo results) are mapped onto the stack's
// numbers in one table (SocketErrors.cpp).
// The stack's socket error numbers; the numbers appear in the messages. A
// platform code the table does not know keeps its own number (the enum's
// underlying type holds any int).
enum class SocketErrorCode : int {
    kNone = 0,
    kInterrupted = 10004,
    kBadDescriptor = 10009,
    kInvalidArgument = 10022,
    kWouldBlock = 10035,
    kNotSocket = 10038,
    kAddressFamilyNotSupported = 10047,
    kAddressInUse = 10048,
    kNetworkUnreachable = 10051,
    kConnectionAborted = 10053,
    kConnectionReset = 10054,
    kShutdown = 10058,
    kTimedOut = 10060,
    kConnectionRefused = 10061,
    kHostUnreachable = 10065,
    kHostNotFound = 11001,
    kTryAgain = 11002,
    kNoRecovery = 11003,
    kNoData = 11004,
};

// The number as the messages show it.
constexpr int SocketErrorNumber(SocketErrorCode code) { return static_cast<int>(code); }

// The fixed text of a number; empty when the number has none.
std::string SocketErrorText(SocketErrorCode code);

// What a socket error says: "Socket Error # " + number, then the text
// (empty when the number has none).
std::vector<std::string> SocketErrorParts(SocketErrorCode code);

// The parts on one line, as smtpclt::Error joins them.
std::string SocketErrorMessage(SocketErrorCode code);

// The number for an errno value. A value the table does not know keeps its own
// number, so its message carries no text.
SocketErrorCode SocketErrorFromErrno(int code);

// The number for a getaddrinfo result (EAI_*); unknown results count as
// "no recovery" (11003).
SocketErrorCode SocketErrorFromResolverCode(int code);

}  // namespace smtpclt::net
