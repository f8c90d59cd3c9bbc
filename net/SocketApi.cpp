/*
 * Holds the non-virtual helpers shared by every SocketApi: a thread-local last-error slot, IPv4
 * text conversions, and the check that turns a -1 result into SocketError. Implementations record
 * a failure with SetLastSocketError, and CheckSocketResult reads it back. The check must therefore
 * run on the same thread and before that thread's next socket call overwrites the slot.
 */
#include "net/SocketApi.h"

#include <algorithm>

#include "net/SocketErrors.h"
#include "platform/IntConvert.h"
#include "platform/TextUtils.h"

namespace smtpclt::net {

using platform::ConversionError;
using platform::StrToInt;
using platform::TakeUntil;

namespace {

// Failures are per thread, as errno is: a send on one thread (the window's
// worker) must not see another's.
thread_local SocketErrorCode tls_last_socket_error = SocketErrorCode::kNone;

// Unparsable text gives the fallback instead of raising. IsDottedAddress relies on this to reject
// a part with either of two fallbacks.
int StrToIntDef(const std::string& s, int fallback) {
    try {
        return StrToInt(s);
    } catch (const ConversionError&) {
        return fallback;
    }
}

}  // namespace

void SocketApi::SetLastSocketError(SocketErrorCode code) { tls_last_socket_error = code; }

SocketErrorCode SocketApi::LastSocketError() { return tls_last_socket_error; }

std::string SocketApi::SocketErrorText(SocketErrorCode code) { return SocketErrorMessage(code); }

std::string SocketApi::AddressToText(const std::array<std::uint8_t, 4>& address) {
    std::string s;
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (i) s += '.';
        s += std::to_string(address[i]);
    }
    return s;
}

std::array<std::uint8_t, 4> SocketApi::TextToAddress(const std::string& text) {
    std::array<std::uint8_t, 4> address{};
    std::string rest = text;
    // The first three parts are taken up to each dot and the remainder is the fourth. Each value
    // keeps only its low 8 bits, so 256 becomes 0. Non-numeric text lets StrToInt's
    // ConversionError escape.
    for (int i = 0; i < 3; ++i) address[i] = static_cast<std::uint8_t>(StrToInt(TakeUntil(rest, ".")) & 0xFF);
    address[3] = static_cast<std::uint8_t>(StrToInt(rest) & 0xFF);
    return address;
}

SocketDescriptor SocketApi::NewSocket(int type, int protocol, int family) {
    SocketDescriptor s = RawSocket(family, type, protocol);
    // The failure is also recorded, but this raises a plain InvalidSocketError without the number.
    if (s == kInvalidSocket) throw InvalidSocketError("Cannot allocate socket.");
    return s;
}

bool SocketApi::CheckSocketResult(int result, std::initializer_list<SocketErrorCode> ignored) {
    // Only -1 counts as failure; any other result, including kConnectPending, gives false.
    if (result != kSocketError) return false;
    const SocketErrorCode code = LastSocketError();
    // Example: a bind returning -1 with kAddressInUse in ignored gives true, so the caller can try
    // another port.
    if (std::find(ignored.begin(), ignored.end(), code) != ignored.end()) return true;
    RaiseSocketFailure(code);
}

void SocketApi::RaiseSocketFailure(SocketErrorCode code) { throw SocketError(code); }

bool SocketApi::IsDottedAddress(const std::string& text) {
    std::string rest = text;
    std::string parts[4];
    for (int i = 0; i < 3; ++i) parts[i] = TakeUntil(rest, ".");
    parts[3] = rest;
    for (const auto& part : parts)
        if (StrToIntDef(part, -1) < 0 || StrToIntDef(part, 256) >= 256) return false;
    return true;
}

}  // namespace smtpclt::net
