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

enum class MaxLineAction { kException, kSplit };

// Reply codes; an empty list accepts every code.
using ReplyCode = std::int16_t;
using ReplyCodes = std::vector<ReplyCode>;

// Bytes and lines over a transport: buffered input with line reading,
// gathered output, disconnect detection and numeric replies.
//
// Writes are gathered and handed to the handler in large pieces: before any
// read waits, when SendBufferSize bytes have gathered, on FlushWriteBuffer and
// on CloseConnection. The bytes are unchanged. SendBufferSize 0 sends every write at once.
class Connection {
public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    virtual ~Connection();

    StatusEvent on_status;
    std::function<void()> on_disconnected;
    bool ascii_filter = false;  // clear the high bit of every received byte
    bool peer_closed = false;
    MaxLineAction max_line_action = MaxLineAction::kException;
    std::int32_t max_line_length = 16384;  // 0: no limit
    bool line_was_split = false;
    bool line_timed_out = false;
    std::int32_t read_timeout = 0;  // milliseconds; 0: no limit
    std::int32_t recv_buffer_size = 32768;
    std::int32_t send_buffer_size = 32768;

    Transport* transport() const { return io_handler_; }
    bool OwnsTransport() const { return owned_handler_ != nullptr; }
    // A transport owned elsewhere, which must outlive this connection or be
    // replaced (SetTransport(nullptr)) before it goes.
    void SetTransport(Transport* transport);
    // A transport this connection owns and frees.
    void SetTransport(std::unique_ptr<Transport> transport);

    InputBuffer& InputStore() { return input_store_; }
    Reply& LastReply() { return last_reply_; }

    virtual void DoDisconnected();
    virtual void ResetInput();
    virtual bool DetectDisconnect(bool raise_when_disconnected, bool ignore_buffer);
    virtual bool IsConnected();
    virtual void CloseConnection();
    virtual void DropSocket();

    // Bytes added, 0, or -1 on a time-out that does not raise. timeout -1 means
    // ReadTimeout, -2 no limit.
    virtual int FillInputBuffer(bool raise_when_disconnected = true, int timeout = -1,
                                bool raise_on_timeout = true);
    virtual std::string ReadLine(const std::string& terminator = "\n", int timeout = -1, int max_length = -1);

    void WriteBytes(const void* bytes, std::int64_t count);
    virtual void WriteText(const std::string& text);
    virtual void WriteLine(const std::string& text);
    void WriteLines(const std::vector<std::string>& lines);
    // Hands the gathered bytes to the handler.
    void FlushWriteBuffer();
    std::size_t PendingWriteSize() const { return write_buffer_.size(); }
    // Whether the peer has sent bytes not yet read: what is buffered, or what
    // a wait of no time finds. The gathered writes are not sent by it.
    bool HasUnreadInput();

    // Numeric replies. One reply may take at most MaxReplyLines lines (blank
    // ones included) and MaxReplyBytes bytes; more raises ReplyTooLongError.
    // ReadTimeout bounds the whole reply, not each read, so a server that
    // trickles bytes cannot hold it open; a first line whose code is not
    // three digits and a blank, hyphen or line end raises ProtocolError.
    static constexpr std::int32_t kMaxReplyLines = 1000;
    static constexpr std::size_t kMaxReplyBytes = 1 << 20;
    std::string ReadNonBlankLine(std::int32_t attempts);
    void ReadReplyLines();
    virtual ReplyCode ReadReply(const ReplyCodes& accepted);
    ReplyCode ReadReply(std::initializer_list<ReplyCode> accepted) { return ReadReply(ReplyCodes(accepted)); }
    virtual ReplyCode CheckReplyCode(ReplyCode code, const ReplyCodes& accepted);
    [[noreturn]] virtual void RaiseReplyError();
    virtual ReplyCode SendCommand(const std::string& command, const ReplyCodes& accepted);
    ReplyCode SendCommand(const std::string& command, std::initializer_list<ReplyCode> accepted) {
        return SendCommand(command, ReplyCodes(accepted));
    }
    // -1 accepts any code; any other value only that one.
    ReplyCode SendCommand(const std::string& command, int code);

private:
    void SendAll(const char* bytes, std::size_t count);
    // FillInputBuffer without sending the gathered writes first.
    int ReceiveInput(bool raise_when_disconnected, int timeout, bool raise_on_timeout);
    // ReadNonBlankLine within what is left of a reply's limits.
    std::string ReadReplyLine(std::int32_t& lines_left, std::size_t& bytes_left);

    Transport* io_handler_ = nullptr;
    std::unique_ptr<Transport> owned_handler_;
    InputBuffer input_store_;
    Reply last_reply_;
    std::string receive_chunk_;
    std::string write_buffer_;
    // While a reply is read with a ReadTimeout: when it must have ended.
    std::optional<std::chrono::steady_clock::time_point> reply_deadline_;
};

}  // namespace smtpclt::net
