#pragma once
#include <functional>
#include <vector>

#include "net/SocketApi.h"

namespace smtpclt::net {

// Connection attempts to the addresses of one host, RFC 8305 ("Happy
// Eyeballs"): the families alternate, each attempt starts when the one before
// has failed or 250 ms after it began, and the first connect made wins; the
// others are closed. Every pending attempt is waited for on the calling
// thread, together with a wake-up descriptor, within the one time-out.
class ConnectRace {
public:
    // Makes the socket of one attempt with its binding and options: the
    // descriptor, or kInvalidSocket with the error recorded. May raise (a
    // binding that cannot be made); the race then closes its other attempts.
    using OpenAttempt = std::function<SocketDescriptor(const SocketAddress& remote)>;
    // Told as each attempt begins.
    using AttemptEvent = std::function<void(const SocketAddress& remote)>;

    // RFC 8305 section 8: the recommended Connection Attempt Delay.
    static constexpr int kAttemptDelayMs = 250;
    // Attempts waited for at once; more wait until one of them ends.
    static constexpr std::size_t kMaxPending = kMaxWaitListSize - 1;

    ConnectRace(SocketApi& stack, OpenAttempt open_attempt, AttemptEvent on_attempt = nullptr);

    // 0 with Winner() set; -1 with the error recorded when every attempt
    // failed or wake_handle (-1 for none) became readable (10009, as a socket
    // closed under the connect); SocketApi::kConnectTimedOut when timeout ran
    // out first.
    int Run(const std::vector<SocketAddress>& remotes, int wake_handle, Timeout timeout);

    SocketDescriptor Winner() const { return winner_; }
    const SocketAddress& WinnerAddress() const { return winner_address_; }

    // The order of the attempts (RFC 8305 section 4): the first address's
    // family first, then the families in turn, each in the given order.
    static std::vector<SocketAddress> Interleave(const std::vector<SocketAddress>& remotes);

private:
    struct Attempt {
        SocketDescriptor socket;
        std::size_t index;  // in the order of the attempts
    };
    void Fail(std::size_t index, SocketErrorCode error);
    void CloseAll(std::vector<Attempt>& pending);
    SocketErrorCode ReportedError() const;

    SocketApi& stack_;
    OpenAttempt open_attempt_;
    AttemptEvent on_attempt_;
    SocketDescriptor winner_ = kInvalidSocket;
    SocketAddress winner_address_;
    std::vector<SocketErrorCode> errors_;  // per attempt; kNone while unknown
};

}  // namespace smtpclt::net
