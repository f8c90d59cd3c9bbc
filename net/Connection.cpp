#include "net/Connection.h"

#include <algorithm>
#include <climits>
#include <string_view>

#include "net/SocketErrors.h"
#include "net/SocketTransport.h"
#include "platform/TextUtils.h"

namespace smtpclt::net {

using platform::SameText;
using platform::Trim;

Connection::Connection(ConnectionOptions options, std::unique_ptr<Transport> transport)
    : options_(std::move(options)),
      transport_(transport ? std::move(transport) : std::make_unique<SocketTransport>()) {}

Connection::~Connection() {
    // Gathered bytes are dropped here: a destructor must not block on the network.
    DropSocket();
}

void Connection::set_transport(std::unique_ptr<Transport> transport) {
    DropSocket();
    in_use_ = false;
    transport_ = transport ? std::move(transport) : std::make_unique<SocketTransport>();
}

void Connection::Connect() {
    if (transport_->IsOpen()) throw AlreadyConnectedError();
    in_use_ = true;
    try {
        ResetInput();
        transport_->Connect(options_, on_status_);
        NotifyStatus(on_status_, Status::kConnected, options_.host);
    } catch (...) {
        DropSocket();
        throw;
    }
}

void Connection::ResetInput() {
    input_store_.Clear();
    write_buffer_.clear();
    peer_closed_ = false;
}

bool Connection::DetectDisconnect(bool raise_when_disconnected, bool ignore_buffer) {
    // Never connected, or closed: not connected, which is no disconnect.
    if (!in_use_) return false;
    bool disconnected = false;
    if (peer_closed_) {
        // The first notice closes the socket, so a close is reported once.
        if (transport_->IsOpen()) {
            DropSocket();
            NotifyStatus(on_status_, Status::kDisconnected);
        }
        disconnected = true;
    } else {
        disconnected = !transport_->IsOpen();
    }
    if (disconnected && raise_when_disconnected && (input_store_.Size() == 0 || ignore_buffer))
        throw ConnectionClosedError();
    return disconnected;
}

bool Connection::IsConnected() {
    DetectDisconnect(false, false);
    return in_use_ && transport_->IsOpen();
}

void Connection::DropSocket() {
    write_buffer_.clear();
    peer_closed_ = true;
    transport_->Close();
}

void Connection::Close() {
    NotifyStatus(on_status_, Status::kDisconnecting);
    // What was gathered still goes out; a failure to send it is raised once
    // the connection is closed all the same.
    std::exception_ptr send_failure;
    if (!write_buffer_.empty()) {
        try {
            if (transport_->IsOpen()) FlushWriteBuffer();
        } catch (...) {
            send_failure = std::current_exception();
        }
    }
    DropSocket();
    in_use_ = false;
    NotifyStatus(on_status_, Status::kDisconnected);
    if (send_failure) std::rethrow_exception(send_failure);
}

int Connection::FillInputBuffer(bool raise_when_disconnected) {
    FlushWriteBuffer();
    return ReceiveInput(raise_when_disconnected, options_.read_timeout, true);
}

int Connection::ReceiveInput(bool raise_when_disconnected, Timeout timeout, bool raise_on_timeout) {
    DetectDisconnect(raise_when_disconnected, false);
    if (!IsConnected()) {
        if (raise_when_disconnected) throw NotConnectedError();
        return 0;
    }
    int n = 0;
    do {
        if (!transport_->WaitReadable(timeout)) {
            if (raise_on_timeout) throw ReadTimeoutError();
            return -1;
        }
        const int size = static_cast<int>(std::clamp<std::size_t>(options_.receive_size, 1, INT_MAX));
        receive_chunk_.resize(static_cast<std::size_t>(size));
        n = transport_->ReceiveRaw(receive_chunk_.data(), size);
        peer_closed_ = (n == 0);
        if (n != 0) {
            if (n < 0) {
                const SocketErrorCode failure = SocketApi::LastSocketError();
                if (failure != SocketErrorCode::kShutdown && failure != SocketErrorCode::kConnectionAborted)
                    SocketApi::RaiseSocketFailure(failure);
                n = 0;
                DropSocket();
                // Bytes that arrived before the close can still be read.
                if (input_store_.Size() == 0) SocketApi::RaiseSocketFailure(failure);
            }
            if (n > 0) input_store_.Append(receive_chunk_.data(), static_cast<std::size_t>(n));
        }
        DetectDisconnect(raise_when_disconnected, false);
    } while (n == 0 && IsConnected());
    return n;
}

std::string Connection::ReadLine(const std::string& terminator) {
    return ReadLineWithin(terminator, options_.read_timeout, true);
}

std::string Connection::ReadLine(const std::string& terminator, Timeout wait) {
    return ReadLineWithin(terminator, wait, false);
}

std::string Connection::ReadLineWithin(const std::string& terminator, Timeout wait, bool raise_on_timeout) {
    FlushWriteBuffer();
    const std::string end = terminator.empty() ? std::string("\n") : terminator;
    const std::size_t limit = options_.max_line_length.value_or(0);
    line_timed_out_ = false;
    constexpr std::size_t kNotFound = std::string_view::npos;
    std::size_t found = kNotFound;  // position of the terminator in the unread bytes
    std::size_t searched = 0;       // bytes already searched
    while (found == kNotFound) {
        std::size_t unread = input_store_.Size();
        if (unread > 0) {
            // Search only what arrived since the last pass (backing up so a
            // terminator split across two receives is still found).
            std::size_t from = searched >= end.size() - 1 ? searched - (end.size() - 1) : 0;
            std::size_t p = std::string_view(input_store_.Data() + from, unread - from).find(end);
            if (p != kNotFound) found = p + from;
            searched = unread;
        }
        if (limit != 0 && found != kNotFound && found > limit) throw LineTooLongError();
        if (found == kNotFound) {
            if (limit != 0 && searched > limit) throw LineTooLongError();
            DetectDisconnect(true, true);
            Timeout this_wait = wait;
            bool raise = raise_on_timeout;
            if (reply_deadline_) {
                // A reply is bounded as a whole: each wait gets what is left.
                this_wait = std::max(std::chrono::ceil<std::chrono::milliseconds>(
                                         *reply_deadline_ - std::chrono::steady_clock::now()),
                                     std::chrono::milliseconds(0));
                raise = false;
            }
            FlushWriteBuffer();
            const int received = ReceiveInput(true, this_wait, raise);
            line_timed_out_ = received <= 0;
            if (line_timed_out_) return "";
        }
    }
    std::string line = input_store_.TakeBytes(found + end.size());
    std::size_t length = line.size() - end.size();
    if (end == "\n" && length > 0 && line[length - 1] == '\r') --length;
    line.resize(length);
    return line;
}

void Connection::WriteBytes(const void* bytes, std::int64_t count) {
    if (count <= 0 || !bytes) return;
    DetectDisconnect(true, true);
    if (!IsConnected()) throw NotConnectedError();
    const char* data = static_cast<const char*>(bytes);
    const auto n = static_cast<std::size_t>(count);
    const std::size_t threshold = options_.send_buffer_size;
    if (write_buffer_.empty() && n >= threshold) {
        SendAll(data, n);
        return;
    }
    write_buffer_.append(data, n);
    if (write_buffer_.size() >= threshold) FlushWriteBuffer();
}

void Connection::FlushWriteBuffer() {
    if (write_buffer_.empty()) return;
    std::string pending;
    pending.swap(write_buffer_);
    SendAll(pending.data(), pending.size());
}

void Connection::SendAll(const char* bytes, std::size_t count) {
    std::size_t pos = 0;
    while (pos < count) {
        if (!in_use_) throw NotConnectedError();
        int piece = static_cast<int>(std::min<std::size_t>(count - pos, INT_MAX));
        int n = transport_->SendRaw(bytes + pos, piece);
        peer_closed_ = (n == 0);
        DetectDisconnect(true, false);
        if (n < 0) {
            const SocketErrorCode failure = SocketApi::LastSocketError();
            // Only the transport's write_timeout makes a send would-block; what
            // part of the bytes went is unknown, so the stream is of no further use.
            if (failure == SocketErrorCode::kWouldBlock) {
                DropSocket();
                throw WriteTimeoutError();
            }
            // The peer went away: the socket is of no further use.
            if (failure == SocketErrorCode::kShutdown || failure == SocketErrorCode::kConnectionAborted ||
                failure == SocketErrorCode::kConnectionReset)
                DropSocket();
            SocketApi::RaiseSocketFailure(failure);
        }
        pos += static_cast<std::size_t>(n);
    }
}

void Connection::WriteText(const std::string& text) {
    if (!text.empty()) WriteBytes(text.data(), static_cast<std::int64_t>(text.size()));
}

void Connection::WriteLine(const std::string& text) { WriteText(text + "\r\n"); }

std::string Connection::ReadReplyLine(std::int32_t& lines_left, std::size_t& bytes_left) {
    std::string result;
    while (result.empty()) {
        if (lines_left <= 0) throw ReplyTooLongError();
        --lines_left;
        std::string line = ReadLine();
        if (line_timed_out_) {
            // A close with half a line buffered reads as the close.
            DetectDisconnect(true, true);
            throw ReadTimeoutError();
        }
        if (line.size() + 2 > bytes_left) throw ReplyTooLongError();
        bytes_left -= line.size() + 2;
        result = Trim(line);
    }
    return result;
}

namespace {

// RFC 5321 section 4.2: three digits, then a blank, a hyphen or the line end.
bool HasReplyCode(const std::string& line) {
    if (line.size() < 3) return false;
    for (std::size_t i = 0; i < 3; ++i)
        if (line[i] < '0' || line[i] > '9') return false;
    return line.size() == 3 || line[3] == ' ' || line[3] == '-';
}

// The start of a line as an error may show it.
std::string Shown(const std::string& line) {
    constexpr std::size_t kShownBytes = 40;
    return platform::PrintableText(std::string_view(line).substr(0, kShownBytes)) +
           (line.size() > kShownBytes ? "..." : "");
}

}  // namespace

void Connection::ReadReplyLines() {
    struct DeadlineScope {
        explicit DeadlineScope(Connection& c) : connection(c) {
            if (c.options_.read_timeout)
                c.reply_deadline_ = std::chrono::steady_clock::now() + *c.options_.read_timeout;
        }
        ~DeadlineScope() { connection.reply_deadline_.reset(); }
        DeadlineScope(const DeadlineScope&) = delete;
        DeadlineScope& operator=(const DeadlineScope&) = delete;
        Connection& connection;
    } scope(*this);
    std::vector<std::string> lines;
    std::int32_t lines_left = kMaxReplyLines;
    std::size_t bytes_left = kMaxReplyBytes;
    std::string first = ReadReplyLine(lines_left, bytes_left);
    if (!HasReplyCode(first))
        throw ProtocolError("Malformed reply from the server: \"" + Shown(first) + "\"");
    lines.push_back(first);
    if (first.size() > 3 && first[3] == '-') {
        const std::string term = first.substr(0, 3) + " ";
        std::string line;
        do {
            line = ReadReplyLine(lines_left, bytes_left);
            lines.push_back(line);
        } while (!(line.size() < 4 || SameText(line.substr(0, 4), term)));
    }
    last_reply_.ParseReplyLines(lines);
}

bool Connection::HasUnreadInput() {
    if (input_store_.Size() > 0) return true;
    if (!in_use_ || !transport_->IsOpen()) return false;
    // The gathered writes stay gathered: what counts is what came before
    // them, and so the last of the data can go out with the "." after it
    // (two small writes in a row wait for a delayed ACK).
    ReceiveInput(false, std::chrono::milliseconds(0), false);
    return input_store_.Size() > 0;
}

ReplyCode Connection::ReadReply(const ReplyCodes& accepted) {
    ReadReplyLines();
    return CheckReplyCode(static_cast<ReplyCode>(last_reply_.NumericCode()), accepted);
}

ReplyCode Connection::CheckReplyCode(ReplyCode code, const ReplyCodes& accepted) {
    if (!accepted.empty() && std::find(accepted.begin(), accepted.end(), code) == accepted.end())
        RaiseReplyError();
    return code;
}

void Connection::RaiseReplyError() { throw ReplyError(last_reply_); }

}  // namespace smtpclt::net
