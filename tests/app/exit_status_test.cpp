/*
 * Checks the two exit-status mappings: Name turns a status into the text logged as exitcode=, and
 * ForFailure picks a status from a failed send. Statuses with a sysexits.h name print that name,
 * and any other number, negative ones included, prints as its decimal digits. ForFailure decides
 * by the failure's kind, and for a refused command also by the reply code.
 */
#include <gtest/gtest.h>

#include "app/ExitStatus.h"

namespace smtpclt::app::exit_status {
namespace {

using smtp::Failure;
using smtp::FailureKind;

// The log's exitcode= field: sysexits.h's names, a number it has no name for
// as the number.
TEST(ExitStatus, Names) {
    // Each case pairs a status with the exact text Name must return for it.
    const struct {
        int status;
        const char* name;
    } cases[] = {
        {kSent, "EX_OK"},
        {kUsage, "EX_USAGE"},
        {kNoInput, "EX_NOINPUT"},
        {kNoHost, "EX_NOHOST"},
        {kUnavailable, "EX_UNAVAILABLE"},
        {70, "EX_SOFTWARE"},
        {kIoError, "EX_IOERR"},
        {kTempFail, "EX_TEMPFAIL"},
        {kProtocol, "EX_PROTOCOL"},
        {kNoPerm, "EX_NOPERM"},
        {kConfig, "EX_CONFIG"},
        {1, "1"},
        {63, "63"},
        {79, "79"},
        {-1, "-1"},
    };
    // Streaming the status after the check names the failing case in the gtest output.
    for (const auto& c : cases) EXPECT_EQ(Name(c.status), c.name) << c.status;
}

TEST(ExitStatus, ForFailureByKindAndReplyClass) {
    // The reply code matters only for kRefused: the same kind gives kTempFail for 451 (a 4xx
    // reply) and kProtocol for 550 (a 5xx reply). Elsewhere it is 0, because the kind alone
    // decides.
    const struct {
        FailureKind kind;
        int reply_code;
        int status;
    } cases[] = {
        {FailureKind::kHostNotFound, 0, kNoHost},
        {FailureKind::kConnectFailed, 0, kUnavailable},
        {FailureKind::kProxyFailed, 0, kUnavailable},
        {FailureKind::kLoginRefused, 535, kNoPerm},
        {FailureKind::kRefused, 451, kTempFail},
        {FailureKind::kRefused, 550, kProtocol},
        {FailureKind::kEncryptionRequired, 530, kProtocol},
        {FailureKind::kMalformedReply, 0, kProtocol},
        {FailureKind::kMessageTooLarge, 0, kProtocol},
        {FailureKind::kTlsFailed, 0, kProtocol},
        {FailureKind::kClientCertificateRefused, 0, kProtocol},
        // The "." went out and no reply came: maybe delivered, so not "failed for good".
        {FailureKind::kOutcomeUnknown, 0, kTempFail},
        {FailureKind::kReadTimedOut, 0, kIoError},
        {FailureKind::kConnectionClosed, 0, kIoError},
        {FailureKind::kOther, 0, kIoError},
    };
    for (const auto& c : cases) {
        Failure failure;
        failure.kind = c.kind;
        failure.reply_code = c.reply_code;
        // The kind is cast to int because an enum class cannot be streamed into the failure
        // message as it is.
        EXPECT_EQ(ForFailure(failure), c.status) << static_cast<int>(c.kind) << " " << c.reply_code;
    }
}

}  // namespace
}  // namespace smtpclt::app::exit_status
