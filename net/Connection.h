#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/ConnectionOptions.h"
#include "net/InputBuffer.h"
#include "net/Reply.h"
#include "net/ReplyError.h"
#include "net/SocketApi.h"
#include "net/Transport.h"

namespace smtpclt::net {

class NotConnectedError : public ConnectionError {
public:
    NotConnectedError() : ConnectionError("Not Connected") {}
};

class ReadTimeoutError : public ConnectionError {
public:
    ReadTimeoutError() : ConnectionError("Read Timeout") {}
};

class WriteTimeoutError : public ConnectionError {
public:
    WriteTimeoutError() : ConnectionError("Write Timeout") {}
};

class LineTooLongError : public ConnectionError {
public:
    LineTooLongError() : ConnectionError("Max line length exceeded.") {}
};

// The server broke the rules of the dialogue: a reply whose code is not three
// digits followed by a blank, a hyphen or the line end (RFC 5321 section 4.2),
// or a reply that came before its command was sent.
class ProtocolError : public Error {
public:
    using Error::Error;
};

// A reply that does not end within the limits of the connection: a server that
// never stops a multi-line reply must not grow memory without end.
class ReplyTooLongError : public ReplyError {
public:
    ReplyTooLongError() : ReplyError(0, "Reply too long.") {}
};

class AlreadyConnectedError : public Error {
public:
    AlreadyConnectedError() : Error("Already connected.") {}
};

// Reply codes; an empty list accepts every code.
using ReplyCode = std::int16_t;
using ReplyCodes = std::vector<ReplyCode>;

// The client side of a TCP connection: the connect within a time-out, then
// bytes and lines over the transport it owns: buffered input with line
// reading, gathered output, disconnect detection and numeric replies.
//
// Writes are gathered and handed to the transport in large pieces: before any
// read waits, when send_buffer_size bytes have gathered, on FlushWriteBuffer
// and on Close. The bytes are unchanged.
class Connection {
public:
    // transport null: a SocketTransport of its own.
    explicit Connection(ConnectionOptions options = {}, std::unique_ptr<Transport> transport = nullptr);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Read by the next Connect, the limits and time-outs at once.
    ConnectionOptions& options() { return options_; }
    const ConnectionOptions& options() const { return options_; }
    void set_on_status(StatusEvent on_status) { on_status_ = std::move(on_status); }
    // The transport of the next Connect, owned from now on; the one before
    // goes with its gathered bytes.
    void set_transport(std::unique_ptr<Transport> transport);
    Transport& transport() const { return *transport_; }

    bool peer_closed() const { return peer_closed_; }
    // The last ReadLine with a wait of its own ran out of time (or found the end).
    bool line_timed_out() const { return line_timed_out_; }
    const InputBuffer& input_store() const { return input_store_; }
    const Reply& last_reply() const { return last_reply_; }

    // Connects to options().host and port within the connect time-out and
    // reports "Connected"; raises AlreadyConnectedError when connected.
    void Connect();
    bool IsConnected();
    // Sends what was gathered, closes and reports it.
    void Close();
    // Closes at once; the gathered bytes are dropped.
    void DropSocket();
    // Forgets what was received and gathered.
    void ResetInput();

    // Receives what comes within the read time-out (ReadTimeoutError after
    // it) and gives its count; 0 when the peer closed.
    int FillInputBuffer(bool raise_when_disconnected = true);
    // The next line without its terminator (and without a CR before "\n").
    // Each wait takes at most the read time-out, then ReadTimeoutError; a line
    // longer than max_line_length raises LineTooLongError.
    std::string ReadLine(const std::string& terminator = "\n");
    // As ReadLine, but each wait takes at most wait; "" with
    // line_timed_out() when it ran out.
    std::string ReadLine(const std::string& terminator, Timeout wait);

    void WriteBytes(const void* bytes, std::int64_t count);
    void WriteText(const std::string& text);
    void WriteLine(const std::string& text);
    // Hands the gathered bytes to the transport.
    void FlushWriteBuffer();
    std::size_t pending_write_size() const { return write_buffer_.size(); }
    // Whether the peer has sent bytes not yet read: what is buffered, or what
    // a wait of no time finds. The gathered writes are not sent by it.
    bool HasUnreadInput();

    // Numeric replies. One reply may take at most kMaxReplyLines lines (blank
    // ones skipped but counted) and kMaxReplyBytes bytes; more raises
    // ReplyTooLongError. The read time-out bounds the whole reply, not each
    // read, so a server that trickles bytes cannot hold it open; a first line
    // whose code is not three digits and a blank, hyphen or line end raises
    // ProtocolError.
    static constexpr std::int32_t kMaxReplyLines = 1000;
    static constexpr std::size_t kMaxReplyBytes = 1 << 20;
    void ReadReplyLines();
    ReplyCode ReadReply(const ReplyCodes& accepted);
    ReplyCode ReadReply(std::initializer_list<ReplyCode> accepted) { return ReadReply(ReplyCodes(accepted)); }
    ReplyCode CheckReplyCode(ReplyCode code, const ReplyCodes& accepted);
    [[noreturn]] void RaiseReplyError();

private:
    bool DetectDisconnect(bool raise_when_disconnected, bool ignore_buffer);
    void SendAll(const char* bytes, std::size_t count);
    // Receives without sending the gathered writes first; -1 on a time-out
    // that does not raise.
    int ReceiveInput(bool raise_when_disconnected, Timeout timeout, bool raise_on_timeout);
    std::string ReadLineWithin(const std::string& terminator, Timeout wait, bool raise_on_timeout);
    // The next non-blank line of a reply within what is left of its limits.
    std::string ReadReplyLine(std::int32_t& lines_left, std::size_t& bytes_left);

    ConnectionOptions options_;
    StatusEvent on_status_;
    std::unique_ptr<Transport> transport_;
    // Between Connect and Close: a transport that is not open has been lost.
    bool in_use_ = false;
    bool peer_closed_ = false;
    bool line_timed_out_ = false;
    InputBuffer input_store_;
    Reply last_reply_;
    std::string receive_chunk_;
    std::string write_buffer_;
    // While a reply is read with a read time-out: when it must have ended.
    std::optional<std::chrono::steady_clock::time_point> reply_deadline_;
};

}  // namespace smtpclt::net
