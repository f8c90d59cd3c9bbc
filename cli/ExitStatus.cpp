#include "cli/ExitStatus.h"

#include "cli/AccountsFile.h"
#include "cli/SecretCommand.h"
#include "cli/UsageError.h"
#include "mime/EmailAddress.h"
#include "net/Connection.h"
#include "net/SocketApi.h"
#include "net/SocketErrors.h"
#include "net/SocketTransport.h"
#include "net/TlsTransport.h"
#include "platform/Error.h"
#include "platform/FileStream.h"
#include "platform/TextUtils.h"
#include "smtp/EnvelopeAddress.h"
#include "smtp/SmtpClient.h"
#include "smtp/SmtpCommand.h"
#include "smtp/SmtpLogin.h"

namespace smtpclt::cli {

using mime::AddressError;
using net::ConnectError;
using net::ConnectTimeoutError;
using net::Reply;
using net::ReplyError;
using net::SocketError;
using net::SocketErrorCode;
using net::TlsError;
using platform::ConversionError;
using platform::FileOpenError;
using smtp::CommandArgumentError;

namespace exit_status {
namespace {

template <class E>
bool Is(const std::exception& e) {
    return dynamic_cast<const E*>(&e) != nullptr;
}

template <SocketErrorCode... Codes>
bool SocketErrorIn(const std::exception& e) {
    auto* s = dynamic_cast<const SocketError*>(&e);
    return s && ((s->socket_error_code == Codes) || ...);
}

template <int Low, int High>
bool Reply(const std::exception& e) {
    auto* r = dynamic_cast<const ReplyError*>(&e);
    return r && r->reply_code >= Low && r->reply_code <= High;
}

// RFC 4954 section 6: 535, the login's credentials refused; only AUTH's
// reply is a refused login (a 535 elsewhere is a 5xx like any other).
bool LoginRefused(const std::exception& e) {
    auto* r = dynamic_cast<const ReplyError*>(&e);
    return r && r->reply_code == 535 && r->command == smtp::verbs::kAuth;
}

struct Row {
    bool (*matches)(const std::exception&);
    int status;
};

// First matching row wins.
const Row kTable[] = {
    {Is<AccountsError>, kConfig},
    {Is<SecretCommandError>, kNoPerm},  // no password or token, so no login
    {Is<UsageError>, kUsage},
    {Is<ConversionError>, kUsage},
    {Is<AddressError>, kUsage},
    {Is<CommandArgumentError>, kUsage},
    {Is<FileOpenError>, kNoInput},
    {SocketErrorIn<SocketErrorCode::kHostNotFound, SocketErrorCode::kNoData>, kNoHost},
    {Is<ConnectError>, kUnavailable},
    {Is<ConnectTimeoutError>, kUnavailable},
    {SocketErrorIn<SocketErrorCode::kConnectionRefused, SocketErrorCode::kTimedOut,
                   SocketErrorCode::kNetworkUnreachable, SocketErrorCode::kHostUnreachable,
                   SocketErrorCode::kTryAgain, SocketErrorCode::kNoRecovery>,
     kUnavailable},
    {LoginRefused, kNoPerm},
    {Reply<400, 499>, kTempFail},
    {Is<smtp::MessageTooLargeError>, kProtocol},
    {Is<smtp::AuthUnavailableError>, kProtocol},  // the login mechanism asked for is not offered
    {Is<smtp::Utf8AddressError>, kProtocol},      // a UTF-8 local part, and no SMTPUTF8
    {Is<ReplyError>, kProtocol},                  // 5xx, no number, a reply too long
    {Is<net::LineTooLongError>, kProtocol},       // a reply line that never ends
    {Is<net::ProtocolError>, kProtocol},          // a malformed reply, or one out of step
    {Is<TlsError>, kProtocol},                    // a refused certificate, no STARTTLS, a broken TLS stream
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
    // A server's reply text is part of many messages.
    return platform::PrintableText(out);
}

}  // namespace exit_status

}  // namespace smtpclt::cli
