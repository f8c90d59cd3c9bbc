#include "cli/ExitStatus.h"

#include "cli/AccountsFile.h"
#include "cli/SecretCommand.h"
#include "cli/UsageError.h"
#include "mime/EmailAddress.h"
#include "platform/Error.h"
#include "platform/FileStream.h"
#include "platform/TextUtils.h"
#include "smtp/Failure.h"
#include "smtp/SmtpCommand.h"

namespace smtpclt::cli {

using mime::AddressError;
using platform::ConversionError;
using platform::FileOpenError;
using smtp::CommandArgumentError;
using smtp::FailureKind;

namespace exit_status {
namespace {

template <class E>
bool Is(const std::exception& e) {
    return dynamic_cast<const E*>(&e) != nullptr;
}

struct Row {
    bool (*matches)(const std::exception&);
    int status;
};

// The program's own failures, before the session's; first matching row wins.
const Row kTable[] = {
    {Is<AccountsError>, kConfig},
    {Is<SecretCommandError>, kNoPerm},  // no password or token, so no
                                        // login
    {Is<UsageError>, kUsage},
    {Is<ConversionError>, kUsage},
    {Is<AddressError>, kUsage},
    {Is<CommandArgumentError>, kUsage},
    {Is<FileOpenError>, kNoInput},
};

// A failure of the session by its kind.
int ForSession(const smtp::Failure& f) {
    // The server's 4xx: try again later, whatever the command.
    const bool transient = f.reply_code >= 400 && f.reply_code <= 499;
    switch (f.kind) {
        case FailureKind::kHostNotFound:
            return kNoHost;
        case FailureKind::kConnectFailed:
            return kUnavailable;
        case FailureKind::kLoginRefused:
            return kNoPerm;
        case FailureKind::kOutcomeUnknown:  // maybe delivered: not sent again, try later by hand
            return kTempFail;
        case FailureKind::kRefused:
        case FailureKind::kEncryptionRequired:
        case FailureKind::kMalformedReply:
            return transient ? kTempFail : kProtocol;
        case FailureKind::kMessageTooLarge:
        case FailureKind::kAuthUnavailable:  // the login mechanism asked for is not offered
        case FailureKind::kUtf8Address:      // a UTF-8 local part, and no SMTPUTF8
        case FailureKind::kStartTlsUnavailable:
        case FailureKind::kCertificateNotTrusted:
        case FailureKind::kCertificateRefused:
        case FailureKind::kTlsFailed:  // a broken TLS stream
            return kProtocol;
        case FailureKind::kReadTimedOut:
        case FailureKind::kConnectionClosed:
        case FailureKind::kOther:
            break;
    }
    return kIoError;
}

}  // namespace

int For(const std::exception& failure) {
    for (const Row& row : kTable)
        if (row.matches(failure)) return row.status;
    return ForSession(smtp::Classify(failure));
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

}  // namespace exit_status

}  // namespace smtpclt::cli
