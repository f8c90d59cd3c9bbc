// Which failures another attempt may mend, and the waits between attempts.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/RetryPolicy.h"
#include "net/Connection.h"
#include "net/ConnectionClosedError.h"
#include "net/ReplyError.h"
#include "net/SocketApi.h"
#include "net/SocketTransport.h"
#include "net/TlsTransport.h"
#include "platform/FileStream.h"
#include "smtp/SmtpClient.h"
#include "smtp/SmtpCommand.h"
#include "smtp/SmtpLogin.h"
#include "smtp/TransactionResult.h"

namespace smtpclt::app {

using namespace std::chrono_literals;
using net::ReplyError;
using net::SocketErrorCode;
using smtp::FailureKind;
using smtp::FailureStage;
namespace verbs = smtp::verbs;

// The errors as a session raises them, classified as the callers will: a
// retry may follow only what cannot have delivered the message.
TEST(IsRetryable, ByWhatASessionRaises) {
    // Each row pairs an exception as a session throws it with whether a retry may follow; what
    // names a failing row. Note that a 421 to the final '.' is retryable, but a read timeout
    // wrapped in OutcomeUnknownError is not.
    const struct {
        const char* what;
        std::exception_ptr error;
        bool retryable;
    } cases[] = {
        {"connect refused", std::make_exception_ptr(net::ConnectError(SocketErrorCode::kConnectionRefused)),
         true},
        {"connect timed out", std::make_exception_ptr(net::ConnectTimeoutError()), true},
        {"network unreachable",
         std::make_exception_ptr(net::SocketError(SocketErrorCode::kNetworkUnreachable)), true},
        {"host not found", std::make_exception_ptr(net::SocketError(SocketErrorCode::kHostNotFound)), false},
        {"no address", std::make_exception_ptr(net::SocketError(SocketErrorCode::kNoData)), false},
        {"TLS handshake broken off", std::make_exception_ptr(net::TlsError("handshake: reset")), true},
        {"certificate not trusted",
         std::make_exception_ptr(net::TlsError("x", net::TlsError::Kind::kCertificateNotTrusted)), false},
        {"certificate name", std::make_exception_ptr(net::TlsError("x", net::TlsError::Kind::kNameMismatch)),
         false},
        {"certificate expired",
         std::make_exception_ptr(net::TlsError("x", net::TlsError::Kind::kCertificateRefused)), false},
        // The same certificate would be refused again, and the same key match no pin.
        {"client certificate refused",
         std::make_exception_ptr(net::TlsError("x", net::TlsError::Kind::kClientCertificateRefused)), false},
        {"pin mismatch", std::make_exception_ptr(net::TlsError("x", net::TlsError::Kind::kPinMismatch)),
         false},
        {"connection dropped", std::make_exception_ptr(net::ConnectionClosedError()), true},
        {"server silent", std::make_exception_ptr(net::ReadTimeoutError()), true},
        {"final '.' unanswered", std::make_exception_ptr(smtp::OutcomeUnknownError(net::ReadTimeoutError())),
         false},
        {"421 greeting", std::make_exception_ptr(ReplyError(421, "busy\r\n", verbs::kGreeting)), true},
        {"421 to EHLO", std::make_exception_ptr(ReplyError(421, "bye\r\n", verbs::kEhlo)), true},
        {"421 to MAIL", std::make_exception_ptr(ReplyError(421, "bye\r\n", verbs::kMail)), true},
        {"421 to the final '.'", std::make_exception_ptr(ReplyError(421, "bye\r\n", verbs::kEndOfData)),
         true},
        {"451 to RCPT", std::make_exception_ptr(ReplyError(451, "greylisted\r\n", verbs::kRcpt, "4.7.1")),
         true},
        {"452 to the final '.'",
         std::make_exception_ptr(ReplyError(452, "no room\r\n", verbs::kEndOfData, "4.3.1")), true},
        {"454 to AUTH", std::make_exception_ptr(ReplyError(454, "try later\r\n", verbs::kAuth, "4.7.0")),
         true},
        {"550 to RCPT", std::make_exception_ptr(ReplyError(550, "no such user\r\n", verbs::kRcpt, "5.1.1")),
         false},
        {"554 to the final '.'", std::make_exception_ptr(ReplyError(554, "spam\r\n", verbs::kEndOfData)),
         false},
        {"535 to AUTH", std::make_exception_ptr(ReplyError(535, "bad login\r\n", verbs::kAuth, "5.7.8")),
         false},
        {"530 before STARTTLS",
         std::make_exception_ptr(smtp::EncryptionRequiredError(530, "STARTTLS first\r\n", verbs::kMail)),
         false},
        {"malformed reply", std::make_exception_ptr(net::ProtocolError("Malformed reply from the server")),
         false},
        {"other", std::make_exception_ptr(Error("no message")), false},
        {"file", std::make_exception_ptr(platform::FileOpenError("Cannot open file")), false},
    };
    // IsRetryable sees only the Failure that Classify makes of the exception, never the exception
    // itself.
    for (const auto& c : cases) EXPECT_EQ(IsRetryable(smtp::Classify(c.error)), c.retryable) << c.what;
}

// The kinds and stages no error above reaches: a drop or a silence after
// the final "." may have delivered, whatever its kind says.
TEST(IsRetryable, ByKindAndStage) {
    // Rows build a Failure directly. Here reply_code matters for kRefused: 499 is retryable, while
    // 500, and 399 at MAIL, are not. kLoginRefused with 454 is refused though a 454 reply to AUTH
    // above is retryable, so Classify must give that reply another kind.
    const struct {
        FailureKind kind;
        FailureStage stage;
        int code;
        bool retryable;
    } cases[] = {
        {FailureKind::kConnectionClosed, FailureStage::kData, 0, true},
        {FailureKind::kConnectionClosed, FailureStage::kEndOfData, 0, false},
        {FailureKind::kReadTimedOut, FailureStage::kRcptTo, 0, true},
        {FailureKind::kReadTimedOut, FailureStage::kEndOfData, 0, false},
        {FailureKind::kOutcomeUnknown, FailureStage::kEndOfData, 0, false},
        {FailureKind::kRefused, FailureStage::kEndOfData, 499, true},
        {FailureKind::kRefused, FailureStage::kEndOfData, 500, false},
        {FailureKind::kRefused, FailureStage::kMailFrom, 399, false},
        {FailureKind::kLoginRefused, FailureStage::kLogin, 454, false},
        {FailureKind::kMessageTooLarge, FailureStage::kMailFrom, 0, false},
        {FailureKind::kAuthUnavailable, FailureStage::kLogin, 0, false},
        {FailureKind::kStartTlsUnavailable, FailureStage::kStartTls, 0, false},
        {FailureKind::kUtf8Address, FailureStage::kMailFrom, 0, false},
        {FailureKind::kOther, FailureStage::kUnknown, 0, false},
    };
    for (const auto& c : cases) {
        smtp::Failure failure;
        failure.kind = c.kind;
        failure.stage = c.stage;
        failure.reply_code = c.code;
        // Kind and stage print as integers, as the enums have no printer here.
        EXPECT_EQ(IsRetryable(failure), c.retryable)
            << static_cast<int>(c.kind) << " " << static_cast<int>(c.stage) << " " << c.code;
    }
}

// Every wait NextDelay gives until it gives none.
std::vector<std::chrono::milliseconds> Waits(RetrySchedule& schedule,
                                             std::chrono::milliseconds elapsed = 0ms) {
    // Calls NextDelay with the same elapsed time each round; the guard stops at 100 calls so a
    // schedule that never ends fails on length instead of hanging.
    std::vector<std::chrono::milliseconds> waits;
    for (int guard = 0; guard < 100; ++guard) {
        const std::optional<std::chrono::milliseconds> wait = schedule.NextDelay(elapsed);
        if (!wait) break;
        waits.push_back(*wait);
    }
    return waits;
}

using Ms = std::vector<std::chrono::milliseconds>;

// Wait i is delay * 2^i scaled from half to whole by the generator: with 1500 ms, 0 gives 750 ms
// first and 1 gives 1500 ms. After four waits attempt() is 5, the first attempt plus four retries.
TEST(RetrySchedule, DoublesFromTheDelayAndTheRandomFactorSpansHalfToWhole) {
    const RetryOptions options{4, 1500ms, std::nullopt};
    RetrySchedule lowest(options, [] { return 0.0; });
    EXPECT_EQ(Waits(lowest), (Ms{750ms, 1500ms, 3000ms, 6000ms}));
    EXPECT_EQ(lowest.attempt(), 5);
    RetrySchedule highest(options, [] { return 1.0; });
    EXPECT_EQ(Waits(highest), (Ms{1500ms, 3000ms, 6000ms, 12000ms}));
    // A generator that strays outside [0, 1] changes nothing beyond the bounds.
    RetrySchedule wild(options, [] { return 7.0; });
    EXPECT_EQ(Waits(wild), (Ms{1500ms, 3000ms, 6000ms, 12000ms}));

    // The system's generator: each wait within its bounds.
    RetrySchedule seeded(RetryOptions{12, 1000ms, std::nullopt});
    const Ms waits = Waits(seeded);
    ASSERT_EQ(waits.size(), 12u);
    for (std::size_t i = 0; i < waits.size(); ++i) {
        const auto whole = std::min<std::chrono::milliseconds>(1000ms * (1LL << i), 10min);
        EXPECT_GE(waits[i], whole / 2) << i;
        EXPECT_LE(waits[i], whole) << i;
    }
}

TEST(RetrySchedule, TenMinutesAtMostBeforeTheRandomFactor) {
    // 1, 2, 4 and 8 min double, 16 min is capped to 10 min; with 1 h and factor 0 the wait is 5
    // min, half the cap, so the cap comes before the factor.
    RetrySchedule doubling(RetryOptions{8, 60s, std::nullopt}, [] { return 1.0; });
    EXPECT_EQ(Waits(doubling), (Ms{1min, 2min, 4min, 8min, 10min, 10min, 10min, 10min}));
    RetrySchedule halved(RetryOptions{2, 1h, std::nullopt}, [] { return 0.0; });
    EXPECT_EQ(Waits(halved), (Ms{5min, 5min}));
    // Many retries neither overflow nor take long to reckon.
    RetrySchedule many(RetryOptions{1000000, 1ms, std::nullopt}, [] { return 1.0; });
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(many.NextDelay(0ms));
    EXPECT_EQ(many.NextDelay(0ms), std::chrono::milliseconds(10min));
    // A zero delay stays zero on each doubling, yet each retry still yields a wait: three in all.
    RetrySchedule none_to_wait(RetryOptions{3, 0ms, std::nullopt}, [] { return 1.0; });
    EXPECT_EQ(Waits(none_to_wait), (Ms{0ms, 0ms, 0ms}));
}

TEST(RetrySchedule, NoAttemptStartsAfterTheMaxTime) {
    // The cut adds the wait to the elapsed time passed in and compares with the 10 s limit: 6 s +
    // 4 s equals it and passes, 10 s + 8 s does not.
    RetrySchedule schedule(RetryOptions{10, 1s, 10s}, [] { return 1.0; });
    EXPECT_EQ(schedule.NextDelay(0ms), 1s);     // starts at 1 s
    EXPECT_EQ(schedule.NextDelay(1500ms), 2s);  // at 3.5 s
    EXPECT_EQ(schedule.NextDelay(6s), 4s);      // at exactly 10 s: still within
    EXPECT_EQ(schedule.NextDelay(10s), std::nullopt);
    // Three waits given make attempt() 4; a refused call does not advance it.
    EXPECT_EQ(schedule.attempt(), 4);
    // Once cut, the count stays where it was.
    EXPECT_EQ(schedule.NextDelay(10s), std::nullopt);
    EXPECT_EQ(schedule.attempt(), 4);

    // The cut looks at the wait as scaled, not at the whole one.
    RetrySchedule scaled(RetryOptions{1, 4s, 3s}, [] { return 0.5; });  // 3 s
    // Factor 0.5 scales 4 s to 3 s, equal to the 3 s limit and so allowed, though the whole 4 s
    // would be over.
    EXPECT_EQ(scaled.NextDelay(0ms), 3s);
    RetrySchedule past(RetryOptions{3, 1s, 0ms}, [] { return 0.0; });
    // A zero limit: 0 ms + 500 ms is already over, so not even the first retry is given.
    EXPECT_EQ(past.NextDelay(0ms), std::nullopt);
}

TEST(RetrySchedule, NoRetriesGivesNoWait) {
    // Default options allow no retries, so the first call gives none and attempt() stays 1; the
    // default delay is 1 s.
    RetrySchedule schedule(RetryOptions{}, [] { return 0.5; });
    EXPECT_EQ(schedule.NextDelay(0ms), std::nullopt);
    EXPECT_EQ(schedule.attempt(), 1);
    EXPECT_EQ(RetryOptions{}.delay, 1s);
}

}  // namespace smtpclt::app
