/*
 * Implements the parts of TIdStack shared by every platform. These are the per-thread last error,
 * its conversion into exceptions by CheckSocketResult, dotted IPv4 text to and from four bytes,
 * and name resolution that asks LookupHostAddress only for a host that is neither localhost nor
 * dotted. Platform subclasses supply the raw calls and record failures through SetLastSocketError.
 */
#include "net/Stack.h"

#include <algorithm>

#include "net/SocketErrors.h"
#include "platform/IntConvert.h"
#include "platform/TextUtils.h"

namespace {

// Failures are per thread, as errno is: the connect thread's own error handling
// must not see the caller's.
thread_local int tls_last_socket_error = 0;

// Gives fallback instead of throwing when s is not an integer.
int StrToIntDef(const std::string& s, int fallback) {
    try {
        return StrToInt(s);
    } catch (const EConvertError&) {
        return fallback;
    }
}

}  // namespace

void TIdStack::SetLastSocketError(int number) { tls_last_socket_error = number; }

int TIdStack::LastSocketError() { return tls_last_socket_error; }

std::string TIdStack::SocketErrorText(int number) { return IdSocketErrors::Message(number); }

std::string TIdStack::AddressToText(const std::array<std::uint8_t, 4>& address) {
    std::string s;
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (i) s += '.';
        s += std::to_string(address[i]);
    }
    return s;
}

// Each part is masked to its low byte, so a part of 300 becomes 44; a part that is not a number
// raises from StrToInt.
std::array<std::uint8_t, 4> TIdStack::TextToAddress(const std::string& text) {
    std::array<std::uint8_t, 4> address{};
    std::string rest = text;
    for (int i = 0; i < 3; ++i)
        address[i] = static_cast<std::uint8_t>(StrToInt(text::TakeUntil(rest, ".")) & 0xFF);
    address[3] = static_cast<std::uint8_t>(StrToInt(rest) & 0xFF);
    return address;
}

TIdStackSocketHandle TIdStack::NewSocket(int type, int protocol) {
    TIdStackSocketHandle s = RawSocket(Id_PF_INET, type, protocol);
    if (s == Id_INVALID_SOCKET) throw EIdInvalidSocket("Cannot allocate socket.");
    return s;
}

// The number is stored in last_error_code_ before it is checked, so a caller that ignores it can
// still read it through LastErrorCode. The end is never reached, as RaiseSocketFailure always
// throws.
bool TIdStack::CheckSocketResult(int result, std::initializer_list<int> ignored) {
    if (result != Id_SOCKET_ERROR) return false;
    last_error_code_ = LastSocketError();
    if (std::find(ignored.begin(), ignored.end(), last_error_code_.load()) != ignored.end()) return true;
    RaiseSocketFailure(last_error_code_);
}

void TIdStack::RaiseSocketFailure(int number) { throw EIdSocketError(number, SocketErrorText(number)); }

std::string TIdStack::ResolveHostAddress(const std::string& host) {
    if (text::SameText(host, "LOCALHOST")) return "127.0.0.1";
    if (IsDottedAddress(host)) return host;
    return LookupHostAddress(host);
}

bool TIdStack::IsDottedAddress(const std::string& text) {
    std::string rest = text;
    std::string parts[4];
    for (int i = 0; i < 3; ++i) parts[i] = text::TakeUntil(rest, ".");
    parts[3] = rest;
    for (const auto& part : parts)
        if (StrToIntDef(part, -1) < 0 || StrToIntDef(part, 256) >= 256) return false;
    return true;
}
