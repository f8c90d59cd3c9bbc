/*
 * Maps a classified failure to a sysexits exit status and gives each status its sysexits.h name
 * for the log. The static_assert keeps the header's literal numbers equal to the system's macros.
 * ForFailure decides by the failure kind, and for three kinds also by whether the server's reply
 * code was 4xx. Name looks a status up in a fixed table.
 */
#include "app/ExitStatus.h"

#include <sysexits.h>

namespace smtpclt::app::exit_status {

using smtp::FailureKind;

// The build fails if any constant in the header drifts from the system's sysexits.h value.
static_assert(kSent == EX_OK && kUsage == EX_USAGE && kNoInput == EX_NOINPUT && kNoHost == EX_NOHOST &&
              kUnavailable == EX_UNAVAILABLE && kIoError == EX_IOERR && kTempFail == EX_TEMPFAIL &&
              kProtocol == EX_PROTOCOL && kNoPerm == EX_NOPERM && kConfig == EX_CONFIG);

int ForFailure(const smtp::Failure& failure) {
    // The server's 4xx: try again later, whatever the command.
    const bool transient = failure.reply_code >= 400 && failure.reply_code <= 499;
    switch (failure.kind) {
        case FailureKind::kHostNotFound:
            return kNoHost;
        case FailureKind::kConnectFailed:
        case FailureKind::kProxyFailed:  // as a connect that failed
            return kUnavailable;
        case FailureKind::kLoginRefused:
            return kNoPerm;
        // Returned regardless of the reply code, so the unknown outcome is never reported as a
        // protocol error.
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
        case FailureKind::kClientCertificateRefused:
        case FailureKind::kTlsFailed:  // a broken TLS stream
            return kProtocol;
        case FailureKind::kReadTimedOut:
        case FailureKind::kConnectionClosed:
        case FailureKind::kOther:
            // These kinds, and any value not listed in the switch, end up as kIoError (74).
            break;
    }
    return kIoError;
}

std::string Name(int status) {
    struct Row {
        int status;
        const char* name;
    };
    static constexpr Row kNames[] = {
        {EX_OK, "EX_OK"},
        {EX_USAGE, "EX_USAGE"},
        {EX_DATAERR, "EX_DATAERR"},
        {EX_NOINPUT, "EX_NOINPUT"},
        {EX_NOUSER, "EX_NOUSER"},
        {EX_NOHOST, "EX_NOHOST"},
        {EX_UNAVAILABLE, "EX_UNAVAILABLE"},
        {EX_SOFTWARE, "EX_SOFTWARE"},
        {EX_OSERR, "EX_OSERR"},
        {EX_OSFILE, "EX_OSFILE"},
        {EX_CANTCREAT, "EX_CANTCREAT"},
        {EX_IOERR, "EX_IOERR"},
        {EX_TEMPFAIL, "EX_TEMPFAIL"},
        {EX_PROTOCOL, "EX_PROTOCOL"},
        {EX_NOPERM, "EX_NOPERM"},
        {EX_CONFIG, "EX_CONFIG"},
    };
    for (const Row& row : kNames)
        if (row.status == status) return row.name;
    // A status missing from the table comes back as decimal digits, e.g. 3 gives "3".
    return std::to_string(status);
}

}  // namespace smtpclt::app::exit_status
