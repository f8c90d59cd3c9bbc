#pragma once
#include <string>

// The stack's socket error numbers. Platform error codes (errno, getaddrinfo
// results) are mapped onto them in one table (SocketErrors.cpp).
namespace IdSocketErrors {

inline constexpr int Id_WSAEINTR = 10004;
inline constexpr int Id_WSAEBADF = 10009;
inline constexpr int Id_WSAEWOULDBLOCK = 10035;
inline constexpr int Id_WSAENOTSOCK = 10038;
inline constexpr int Id_WSAEADDRINUSE = 10048;
inline constexpr int Id_WSAECONNABORTED = 10053;
inline constexpr int Id_WSAECONNRESET = 10054;
inline constexpr int Id_WSAESHUTDOWN = 10058;
inline constexpr int Id_WSAETIMEDOUT = 10060;
inline constexpr int Id_WSAECONNREFUSED = 10061;
inline constexpr int Id_WSAHOST_NOT_FOUND = 11001;
inline constexpr int Id_WSATRY_AGAIN = 11002;
inline constexpr int Id_WSANO_RECOVERY = 11003;
inline constexpr int Id_WSANO_DATA = 11004;

// The fixed text of a number; empty when the number has none.
std::string TextOf(int number);

// "Socket Error # " + number + CR LF + text.
std::string Message(int number);

// The number for an errno value. A value the table does not know keeps its own
// number, so its message carries no text.
int FromErrno(int code);

// The number for a getaddrinfo result (EAI_*); unknown results count as
// "no recovery" (11003).
int FromResolverCode(int code);

}  // namespace IdSocketErrors
