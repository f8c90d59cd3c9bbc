#include "cli/ExitStatus.h"

#include "cli/UsageError.h"
#include "message/EMailAddress.h"
#include "net/IOHandlerSocket.h"
#include "net/IOHandlerTLS.h"
#include "net/SocketErrors.h"
#include "net/Stack.h"
#include "net/TCPConnection.h"
#include "platform/Exception.h"
#include "platform/FileStream.h"

namespace exitstatus {
namespace {

using namespace IdSocketErrors;

template <class E>
bool Is(const std::exception& e) {
    return dynamic_cast<const E*>(&e) != nullptr;
}

template <int... Codes>
bool SocketError(const std::exception& e) {
    auto* s = dynamic_cast<const EIdSocketError*>(&e);
    return s && ((s->socket_error_code == Codes) || ...);
}

template <int Low, int High>
bool Reply(const std::exception& e) {
    auto* r = dynamic_cast<const EIdProtocolReplyError*>(&e);
    return r && r->reply_code >= Low && r->reply_code <= High;
}

struct Row {
    bool (*matches)(const std::exception&);
    int status;
};

// First matching row wins.
const Row kTable[] = {
    {Is<EUsageError>, kUsage},
    {Is<EConvertError>, kUsage},
    {Is<EIdEmailParseError>, kUsage},
    {Is<EFOpenError>, kNoInput},
    {SocketError<Id_WSAHOST_NOT_FOUND, Id_WSANO_DATA>, kNoHost},
    {Is<EIdConnectException>, kUnavailable},
    {Is<EIdConnectTimeout>, kUnavailable},
    {SocketError<Id_WSAECONNREFUSED, Id_WSAETIMEDOUT, 10051 /* network unreachable */,
                 10065 /* host unreachable */, Id_WSATRY_AGAIN, Id_WSANO_RECOVERY>,
     kUnavailable},
    {Reply<535, 535>, kNoPerm},
    {Reply<400, 499>, kTempFail},
    {Is<EIdProtocolReplyError>, kProtocol},  // 5xx, no number, a reply too long
    {Is<EIdTLSError>, kProtocol},            // a refused certificate, no STARTTLS, a broken TLS stream
};

}  // namespace

int For(const std::exception& failure) {
    for (const Row& row : kTable)
        if (row.matches(failure)) return row.status;
    return kIoError;
}

int For(std::exception_ptr failure) {
    if (!failure) return kSent;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return For(e);
    } catch (...) {
        return kIoError;
    }
}

std::string OneLine(const std::string& message) {
    std::string out;
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
            out += "; ";
        } else {
            out += c;
        }
    }
    while (out.size() >= 2 && out.compare(out.size() - 2, 2, "; ") == 0) out.resize(out.size() - 2);
    return out;
}

}  // namespace exitstatus
