/*
 * Adapts a socket to OpenSSL's BIO interface. Each BIO carries a State that Create makes and
 * Destroy frees, and New fills in the stack and socket after BIO_new. Read and Write go through
 * the stack with MSG_DONTWAIT and pass their results to Finish. Finish turns would-block or
 * interrupted into retry flags for OpenSSL and records any other error for LastError. While Hold
 * is on, Write appends to a buffer instead of sending, and SendHeld later drains that buffer,
 * counting what has gone out in sent.
 */
#include "net/TlsSocketBio.h"

#include <sys/socket.h>

#include <climits>
#include <string>

#include "net/SocketErrors.h"

namespace smtpclt::net {

namespace tls_socket_bio {
namespace {

// Per-BIO state, reached through the BIO's data pointer; the unsent tail is held.size() minus sent
// bytes.
struct State {
    SocketApi* stack = nullptr;
    SocketDescriptor socket = kInvalidSocket;
    SocketErrorCode last_error = SocketErrorCode::kNone;
    // Set only by a read that returns 0, and answered by BIO_CTRL_EOF.
    bool eof = false;
    bool holding = false;
    std::string held;      // records kept while holding
    std::size_t sent = 0;  // of held, already sent
};

State* StateOf(BIO* bio) { return static_cast<State*>(BIO_get_data(bio)); }

// Gives the result for OpenSSL: a busy socket is a retry, anything else is
// kept for LastError.
int Finish(BIO* bio, int result, bool reading) {
    State* state = StateOf(bio);
    if (result > 0) return result;
    // A zero from a read is the peer's orderly end and is remembered for BIO_CTRL_EOF; a zero from
    // a write just returns 0.
    if (result == 0) {
        if (reading) state->eof = true;
        return 0;
    }
    const SocketErrorCode number = SocketApi::LastSocketError();
    // An interrupted call is treated as busy too, so OpenSSL calls again instead of failing.
    if (number == SocketErrorCode::kWouldBlock || number == SocketErrorCode::kInterrupted) {
        if (reading)
            BIO_set_retry_read(bio);
        else
            BIO_set_retry_write(bio);
    } else {
        state->last_error = number;
    }
    return -1;
}

int Write(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    State* state = StateOf(bio);
    // Cleared on every call, so LastError speaks only for the latest read or write.
    state->last_error = SocketErrorCode::kNone;
    if (state->holding) {
        // Held bytes are reported as fully written, so OpenSSL goes on to its next record without
        // waiting on the socket.
        if (length <= 0) return 0;
        state->held.append(data, static_cast<std::size_t>(length));
        return length;
    }
    return Finish(bio, state->stack->SendBytes(state->socket, data, length, MSG_DONTWAIT), false);
}

int Read(BIO* bio, char* buffer, int length) {
    BIO_clear_retry_flags(bio);
    State* state = StateOf(bio);
    state->last_error = SocketErrorCode::kNone;
    if (!buffer || length <= 0) return 0;
    return Finish(bio, state->stack->ReceiveBytes(state->socket, buffer, length, MSG_DONTWAIT), true);
}

int Puts(BIO* bio, const char* text) {
    int length = 0;
    while (text[length]) ++length;
    return Write(bio, text, length);
}

// A flush succeeds at once, because Write never keeps bytes except while holding; every other
// command answers 0.
long Control(BIO* bio, int command, long, void*) {
    switch (command) {
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_EOF:
            return StateOf(bio)->eof ? 1 : 0;
        default:
            return 0;
    }
}

int Create(BIO* bio) {
    BIO_set_data(bio, new State);
    BIO_set_init(bio, 1);
    return 1;
}

int Destroy(BIO* bio) {
    delete StateOf(bio);
    BIO_set_data(bio, nullptr);
    return 1;
}

BIO_METHOD* Method() {
    // Made once and kept for the life of the process.
    static BIO_METHOD* method = [] {
        // A fresh type index combined with the source/sink flag marks this as an end-point BIO of
        // its own type.
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "smtpclt socket");
        BIO_meth_set_write(m, Write);
        BIO_meth_set_read(m, Read);
        BIO_meth_set_puts(m, Puts);
        BIO_meth_set_ctrl(m, Control);
        BIO_meth_set_create(m, Create);
        BIO_meth_set_destroy(m, Destroy);
        return m;
    }();
    return method;
}

}  // namespace

BIO* New(SocketApi& stack, SocketDescriptor socket) {
    BIO* bio = BIO_new(Method());
    if (bio) {
        StateOf(bio)->stack = &stack;
        StateOf(bio)->socket = socket;
    }
    return bio;
}

SocketErrorCode LastError(BIO* bio) {
    State* state = bio ? StateOf(bio) : nullptr;
    return state ? state->last_error : SocketErrorCode::kNone;
}

void Hold(BIO* bio, bool on) { StateOf(bio)->holding = on; }

bool HasHeld(BIO* bio) {
    const State* state = StateOf(bio);
    return state->sent < state->held.size();
}

SocketErrorCode SendHeld(BIO* bio) {
    State* state = StateOf(bio);
    while (state->sent < state->held.size()) {
        const std::size_t left = state->held.size() - state->sent;
        // SendBytes takes an int length, so a tail over INT_MAX goes out in INT_MAX-sized pieces.
        const int piece = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        const int n =
            state->stack->SendBytes(state->socket, state->held.data() + state->sent, piece, MSG_DONTWAIT);
        if (n < 0) {
            const SocketErrorCode error = SocketApi::LastSocketError();
            if (error == SocketErrorCode::kInterrupted) continue;
            // Would-block is returned but not recorded, so the caller can wait and call again,
            // resuming from sent.
            if (error != SocketErrorCode::kWouldBlock) state->last_error = error;
            return error;
        }
        state->sent += static_cast<std::size_t>(n);
    }
    // Kept for the next records: the buffer is reused, not freed.
    state->held.clear();
    state->sent = 0;
    return SocketErrorCode::kNone;
}

}  // namespace tls_socket_bio

}  // namespace smtpclt::net
