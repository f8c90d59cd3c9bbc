/*
 * Maps platform failure codes onto the stack's socket error numbers through a single table and
 * builds the messages for them. Each row pairs a number with its text, the errno values and the
 * getaddrinfo results that mean it. SocketErrorText and SocketErrorParts look rows up by number.
 * SocketErrorFromErrno and SocketErrorFromResolverCode scan the code lists, with the first
 * matching row winning.
 */
#include "net/SocketErrors.h"

#include <netdb.h>

#include <cerrno>
#include <iterator>

#include "platform/Error.h"

namespace smtpclt::net {

namespace {

// One row per stack number: its text and the Linux codes that mean it.
struct ErrorRow {
    int number;
    const char* name;
    const char* text;
    // An aggregate initializer with fewer entries fills the rest with 0. So {EINTR} stores EINTR,
    // 0, 0, and {} stores three 0s.
    int errnos[3];    // 0 ends the list
    int resolver[3];  // getaddrinfo results, 0 ends the list
};

// A row may list two errno values (EACCES and EPERM both become 10013). A row with an empty errnos
// list is reached only through resolver results.
const ErrorRow kErrorTable[] = {
    {10004, "WSAEINTR", "Interrupted system call.", {EINTR}, {}},
    {10009, "WSAEBADF", "Bad file number.", {EBADF}, {}},
    {10013, "WSAEACCES", "Access denied.", {EACCES, EPERM}, {}},
    {10014, "WSAEFAULT", "Bad address.", {EFAULT}, {}},
    {10022, "WSAEINVAL", "Invalid argument.", {EINVAL}, {EAI_BADFLAGS}},
    {10024, "WSAEMFILE", "Too many open files.", {EMFILE, ENFILE}, {}},
    {10035, "WSAEWOULDBLOCK", "Operation would block. ", {EWOULDBLOCK, EAGAIN}, {}},
    {10036, "WSAEINPROGRESS", "Operation now in progress.", {EINPROGRESS}, {}},
    {10037, "WSAEALREADY", "Operation already in progress.", {EALREADY}, {}},
    {10038, "WSAENOTSOCK", "Socket operation on non-socket.", {ENOTSOCK}, {}},
    {10039, "WSAEDESTADDRREQ", "Destination address required.", {EDESTADDRREQ}, {}},
    {10040, "WSAEMSGSIZE", "Message too long.", {EMSGSIZE}, {}},
    {10041, "WSAEPROTOTYPE", "Protocol wrong type for socket.", {EPROTOTYPE}, {}},
    {10042, "WSAENOPROTOOPT", "Bad protocol option.", {ENOPROTOOPT}, {}},
    {10043, "WSAEPROTONOSUPPORT", "Protocol not supported.", {EPROTONOSUPPORT}, {}},
    {10044, "WSAESOCKTNOSUPPORT", "Socket type not supported.", {ESOCKTNOSUPPORT}, {EAI_SOCKTYPE}},
    {10045, "WSAEOPNOTSUPP", "Operation not supported on socket.", {EOPNOTSUPP}, {}},
    {10046, "WSAEPFNOSUPPORT", "Protocol family not supported.", {EPFNOSUPPORT}, {}},
    {10047,
     "WSAEAFNOSUPPORT",
     "Address family not supported by protocol family.",
     {EAFNOSUPPORT},
     {EAI_FAMILY}},
    {10048, "WSAEADDRINUSE", "Address already in use.", {EADDRINUSE}, {}},
    {10049, "WSAEADDRNOTAVAIL", "Cannot assign requested address.", {EADDRNOTAVAIL}, {}},
    {10050, "WSAENETDOWN", "Network is down.", {ENETDOWN}, {}},
    {10051, "WSAENETUNREACH", "Network is unreachable.", {ENETUNREACH}, {}},
    {10052, "WSAENETRESET", "Net dropped connection or reset.", {ENETRESET}, {}},
    {10053, "WSAECONNABORTED", "Software caused connection abort.", {ECONNABORTED}, {}},
    {10054, "WSAECONNRESET", "Connection reset by peer.", {ECONNRESET}, {}},
    {10055, "WSAENOBUFS", "No buffer space available.", {ENOBUFS, ENOMEM}, {EAI_MEMORY}},
    {10056, "WSAEISCONN", "Socket is already connected.", {EISCONN}, {}},
    {10057, "WSAENOTCONN", "Socket is not connected.", {ENOTCONN}, {}},
    // A send after the peer's close gives EPIPE on Linux.
    {10058, "WSAESHUTDOWN", "Cannot send or receive after socket is closed.", {ESHUTDOWN, EPIPE}, {}},
    {10059, "WSAETOOMANYREFS", "Too many references, cannot splice.", {ETOOMANYREFS}, {}},
    {10060, "WSAETIMEDOUT", "Connection timed out.", {ETIMEDOUT}, {}},
    {10061, "WSAECONNREFUSED", "Connection refused.", {ECONNREFUSED}, {}},
    {10062, "WSAELOOP", "Too many levels of symbolic links.", {ELOOP}, {}},
    {10063, "WSAENAMETOOLONG", "File name too long.", {ENAMETOOLONG}, {}},
    {10064, "WSAEHOSTDOWN", "Host is down.", {EHOSTDOWN}, {}},
    {10065, "WSAEHOSTUNREACH", "No route to host.", {EHOSTUNREACH}, {}},
    {10066, "WSAENOTEMPTY", "Directory not empty", {ENOTEMPTY}, {}},
    {11001, "WSAHOST_NOT_FOUND", "Host not found.", {}, {EAI_NONAME}},
    // The resolver's other failures have numbers but no text.
    {11002, "WSATRY_AGAIN", "", {}, {EAI_AGAIN}},
    {11003, "WSANO_RECOVERY", "", {}, {EAI_FAIL}},
    {11004, "WSANO_DATA", "", {}, {EAI_NODATA, EAI_ADDRFAMILY}},
};

// A linear scan giving the first row with that number, or null when the table has none.
const ErrorRow* FindNumber(int number) {
    for (const auto& row : kErrorTable)
        if (row.number == number) return &row;
    return nullptr;
}

}  // namespace

std::string SocketErrorText(SocketErrorCode code) {
    const ErrorRow* row = FindNumber(static_cast<int>(code));
    // Unknown numbers and 11002 to 11004 (whose text is empty) both give "".
    return row ? row->text : "";
}

std::vector<std::string> SocketErrorParts(SocketErrorCode code) {
    // Example: kConnectionRefused gives {"Socket Error # 10061", "Connection refused."}. An
    // unknown number such as 999 gives "Socket Error # 999" and an empty second part.
    return {"Socket Error # " + std::to_string(static_cast<int>(code)), SocketErrorText(code)};
}

std::string SocketErrorMessage(SocketErrorCode code) { return Error::JoinParts(SocketErrorParts(code)); }

SocketErrorCode SocketErrorFromErrno(int code) {
    // 0 means no failure and is answered before the scan.
    if (code == 0) return SocketErrorCode::kNone;
    for (const auto& row : kErrorTable)
        for (int e : row.errnos)
            if (e != 0 && e == code) return static_cast<SocketErrorCode>(row.number);
    // Example: ECONNREFUSED becomes 10061. An errno missing from the table becomes a code with the
    // errno's own value, so its message has only the number.
    return static_cast<SocketErrorCode>(code);
}

SocketErrorCode SocketErrorFromResolverCode(int code) {
    if (code == 0) return SocketErrorCode::kNone;
    for (const auto& row : kErrorTable)
        for (int r : row.resolver)
            if (r != 0 && r == code) return static_cast<SocketErrorCode>(row.number);
    // Unlike errno values, unknown resolver results do not keep their own value; they all become
    // 11003.
    return SocketErrorCode::kNoRecovery;
}

}  // namespace smtpclt::net
