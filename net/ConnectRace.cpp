#include "net/ConnectRace.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "net/SocketErrors.h"

namespace smtpclt::net {

namespace {

using Clock = std::chrono::steady_clock;

int MillisUntil(Clock::time_point when) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    // Rounded up, so that a wait never ends just before its moment.
    return left <= 0 ? 0 : static_cast<int>(left) + 1;
}

// Failures that say only that this machine cannot reach the address's family
// at all (no IPv6 route, no IPv6 address); they tell less than any other.
bool IsFamilyFailure(SocketErrorCode error) {
    return error == SocketErrorCode::kAddressFamilyNotSupported ||
           error == SocketErrorCode::kNetworkUnreachable || error == SocketErrorFromErrno(EADDRNOTAVAIL);
}

}  // namespace

ConnectRace::ConnectRace(SocketApi& stack, OpenAttempt open_attempt, AttemptEvent on_attempt)
    : stack_(stack), open_attempt_(std::move(open_attempt)), on_attempt_(std::move(on_attempt)) {}

std::vector<SocketAddress> ConnectRace::Interleave(const std::vector<SocketAddress>& remotes) {
    if (remotes.empty()) return {};
    std::vector<SocketAddress> first, other;
    for (const SocketAddress& remote : remotes)
        (remote.family == remotes.front().family ? first : other).push_back(remote);
    std::vector<SocketAddress> order;
    for (std::size_t i = 0; i < std::max(first.size(), other.size()); ++i) {
        if (i < first.size()) order.push_back(first[i]);
        if (i < other.size()) order.push_back(other[i]);
    }
    return order;
}

void ConnectRace::Fail(std::size_t index, SocketErrorCode error) { errors_[index] = error; }

void ConnectRace::CloseAll(std::vector<Attempt>& pending) {
    for (const Attempt& attempt : pending) stack_.CloseSocketHandle(attempt.socket);
    pending.clear();
}

SocketErrorCode ConnectRace::ReportedError() const {
    // The first address's failure: the one the resolver preferred, and the
    // same whatever the timing of the others. Only when it merely says that
    // its family cannot be used here does the first more telling failure
    // ("Connection refused" from the other family) stand instead.
    const SocketErrorCode first = errors_.front();
    if (!IsFamilyFailure(first)) return first;
    for (SocketErrorCode error : errors_)
        if (!IsFamilyFailure(error)) return error;
    return first;
}

int ConnectRace::Run(const std::vector<SocketAddress>& remotes, int wake_handle, Timeout timeout) {
    const std::vector<SocketAddress> order = Interleave(remotes);
    errors_.assign(order.size(), SocketErrorCode::kNone);
    winner_ = kInvalidSocket;
    if (order.empty()) {
        SocketApi::SetLastSocketError(SocketErrorCode::kNoData);
        return kSocketError;
    }
    const bool limited = timeout.has_value();
    const Clock::time_point deadline = Clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    Clock::time_point next_start = Clock::now();
    std::vector<Attempt> pending;
    std::size_t next = 0;
    try {
        for (;;) {
            // Nothing starts after the time-out.
            if (limited && Clock::now() >= deadline) {
                CloseAll(pending);
                return SocketApi::kConnectTimedOut;
            }
            // Start the next attempt when its moment has come, or at once when
            // nothing is pending (RFC 8305 section 5: a failure starts the next).
            if (next < order.size() && pending.size() < kMaxPending &&
                (pending.empty() || Clock::now() >= next_start)) {
                const std::size_t index = next++;
                if (on_attempt_) on_attempt_(order[index]);
                const SocketDescriptor socket = open_attempt_(order[index]);
                if (socket == kInvalidSocket) {
                    Fail(index, SocketApi::LastSocketError());
                    continue;
                }
                const int started = stack_.StartConnect(socket, order[index]);
                if (started == 0) {
                    CloseAll(pending);
                    winner_ = socket;
                    winner_address_ = order[index];
                    return 0;
                }
                if (started != SocketApi::kConnectPending) {
                    Fail(index, SocketApi::LastSocketError());
                    stack_.CloseSocketHandle(socket);
                    continue;
                }
                pending.push_back({socket, index});
                next_start = Clock::now() + std::chrono::milliseconds(kAttemptDelayMs);
                continue;
            }
            if (pending.empty()) break;  // every attempt has failed

            // Wait for an attempt to end, the next one's moment, the time-out or the wake-up.
            Timeout wait;
            if (limited) wait = std::chrono::milliseconds(MillisUntil(deadline));
            if (next < order.size() && pending.size() < kMaxPending) {
                const std::chrono::milliseconds until_next(MillisUntil(next_start));
                wait = wait ? std::min(*wait, until_next) : until_next;
            }
            SocketList read_list;
            if (wake_handle >= 0) read_list.push_back(wake_handle);
            SocketList write_list;
            for (const Attempt& attempt : pending) write_list.push_back(attempt.socket);
            if (stack_.SelectSockets(&read_list, &write_list, nullptr, wait) < 0) {
                const SocketErrorCode error = SocketApi::LastSocketError();
                CloseAll(pending);
                SocketApi::SetLastSocketError(error);
                return kSocketError;
            }
            if (!read_list.empty()) {
                // Woken: given up as if the socket had been closed under the connect.
                CloseAll(pending);
                SocketApi::SetLastSocketError(SocketErrorCode::kBadDescriptor);
                return kSocketError;
            }
            for (SocketDescriptor ready : write_list) {
                auto it = std::find_if(pending.begin(), pending.end(),
                                       [ready](const Attempt& a) { return a.socket == ready; });
                if (it == pending.end()) continue;
                const Attempt attempt = *it;
                pending.erase(it);
                if (stack_.FinishConnect(attempt.socket) == 0) {
                    CloseAll(pending);
                    winner_ = attempt.socket;
                    winner_address_ = order[attempt.index];
                    return 0;
                }
                Fail(attempt.index, SocketApi::LastSocketError());
                stack_.CloseSocketHandle(attempt.socket);
                // A failure lets the next attempt start now.
                next_start = Clock::now();
            }
        }
    } catch (...) {
        CloseAll(pending);
        throw;
    }
    SocketApi::SetLastSocketError(ReportedError());
    return kSocketError;
}

}  // namespace smtpclt::net
