/*
 * Runs a buffered TCP connection over an I/O handler that it either owns or watches through free
 * notifications. Reads fill inputStore_ from the handler, and lines and replies are cut from it.
 * Writes gather in writeBuffer_ up to SendBufferSize and go out through SendAll, and every read
 * first flushes what was gathered, so a command is sent before its reply is awaited. PeerClosed,
 * set when a receive or send gives 0, is turned by DetectDisconnect into one close, one disconnect
 * event and EIdConnClosedGracefully.
 */
#include "net/TCPConnection.h"

#include <algorithm>
#include <climits>

#include "net/SharedStack.h"
#include "net/SocketErrors.h"
#include "platform/TextUtils.h"

using namespace IdSocketErrors;

TIdTCPConnection::TIdTCPConnection() {
    // Each removal from inputStore_ is reported as read work, so progress counts bytes as the
    // caller takes them, not as they arrive.
    inputStore_.OnRemove = [this](std::size_t removed) {
        ReportWork(TWorkMode::wmRead, static_cast<std::int64_t>(removed));
    };
}

TIdTCPConnection::~TIdTCPConnection() {
    // Gathered bytes are dropped here: a destructor must not block on the network.
    DropSocket();
    // An owned handler is destroyed here; a borrowed one only has its notification removed.
    if (ownedHandler_) {
        ioHandler_ = nullptr;
        ownedHandler_.reset();
    }
    if (ioHandler_) RemoveFreeNotification(ioHandler_);
}

// Bytes still gathered for the old handler are discarded, not sent.
void TIdTCPConnection::SetIOHandler(TIdIOHandler* handler) {
    if (ownedHandler_) {
        ioHandler_ = nullptr;
        ownedHandler_.reset();
    }
    if (ioHandler_) RemoveFreeNotification(ioHandler_);
    writeBuffer_.clear();
    ioHandler_ = handler;
    if (handler) FreeNotification(handler);
}

// Calling the raw overload with null drops the old handler; the new one is then owned without
// FreeNotification, since Notification ignores removals while a handler is owned.
void TIdTCPConnection::SetIOHandler(std::unique_ptr<TIdIOHandler> handler) {
    SetIOHandler(static_cast<TIdIOHandler*>(nullptr));
    ownedHandler_ = std::move(handler);
    ioHandler_ = ownedHandler_.get();
}

void TIdTCPConnection::Notification(TIdBaseComponent* component, TOperation operation) {
    // Only a borrowed handler is forgotten on removal; an owned one is freed only by this class.
    if (operation == TOperation::opRemove && component == ioHandler_ && !ownedHandler_) {
        ioHandler_ = nullptr;
        writeBuffer_.clear();
    }
    TIdComponent::Notification(component, operation);
}

void TIdTCPConnection::DoDisconnected() {
    if (OnDisconnected) OnDisconnected(this);
}

void TIdTCPConnection::ResetInput() {
    inputStore_.Clear();
    writeBuffer_.clear();
    PeerClosed = false;
}

// Returns whether the connection is down. With PeerClosed set, a still-connected handler is closed
// and the disconnect reported; later calls find it closed and report nothing again.
// EIdConnClosedGracefully is thrown only once inputStore_ is empty, unless ignoreBuffer is set, so
// bytes received before a close can still be read.
bool TIdTCPConnection::DetectDisconnect(bool raiseWhenDisconnected, bool ignoreBuffer) {
    bool disconnected = false;
    if (PeerClosed || !ioHandler_) {
        if (ioHandler_) {
            // The first notice closes the socket, so a close is reported once.
            if (ioHandler_->HandlerConnected()) {
                DropSocket();
                NotifyStatus(TIdStatus::hsDisconnected);
                DoDisconnected();
            }
            disconnected = true;
        }
    } else {
        disconnected = !ioHandler_->HandlerConnected();
    }
    if (disconnected && raiseWhenDisconnected && (inputStore_.Size() == 0 || ignoreBuffer))
        throw EIdConnClosedGracefully();
    return disconnected;
}

bool TIdTCPConnection::IsConnected() {
    DetectDisconnect(false, false);
    return ioHandler_ && ioHandler_->HandlerConnected();
}

// Sets PeerClosed so that the next DetectDisconnect counts the connection as closed; gathered
// output is discarded.
void TIdTCPConnection::DropSocket() {
    if (!ioHandler_) return;
    writeBuffer_.clear();
    PeerClosed = true;
    ioHandler_->CloseHandler();
}

void TIdTCPConnection::CloseConnection() {
    NotifyStatus(TIdStatus::hsDisconnecting);
    // What was gathered still goes out; a failure to send it is raised once
    // the connection is closed all the same.
    std::exception_ptr sendFailure;
    if (!writeBuffer_.empty()) {
        try {
            if (ioHandler_ && ioHandler_->HandlerConnected()) FlushWriteBuffer();
        } catch (...) {
            sendFailure = std::current_exception();
        }
    }
    DropSocket();
    // An owned handler is destroyed on close, so the next OpenConnection makes a new one.
    if (ownedHandler_) {
        ioHandler_ = nullptr;
        ownedHandler_.reset();
    }
    DoDisconnected();
    NotifyStatus(TIdStatus::hsDisconnected);
    if (sendFailure) std::rethrow_exception(sendFailure);
}

// Returns the bytes received, 0 when the connection is gone and raiseWhenDisconnected is false, or
// -1 on a time-out that does not raise. A timeout of -1 means ReadTimeout, and a ReadTimeout of 0
// means no limit (-2).
int TIdTCPConnection::FillInputBuffer(bool raiseWhenDisconnected, int timeout, bool raiseOnTimeout) {
    FlushWriteBuffer();
    if (timeout == -1) timeout = ReadTimeout == 0 ? -2 : ReadTimeout;
    DetectDisconnect(raiseWhenDisconnected, false);
    if (!IsConnected()) {
        if (raiseWhenDisconnected) throw EIdNotConnected();
        return 0;
    }
    TIdStack* stack = SharedStack();
    int n = 0;
    do {
        if (!ioHandler_->WaitReadable(timeout)) {
            if (raiseOnTimeout) throw EIdReadTimeout();
            return -1;
        }
        // At least one byte is asked for, so a RecvBufferSize of 0 or less is never read as a
        // close.
        int size = std::max(RecvBufferSize, 1);
        receiveChunk_.resize(static_cast<std::size_t>(size));
        n = ioHandler_->ReceiveRaw(receiveChunk_.data(), size);
        PeerClosed = (n == 0);
        if (n != 0) {
            // A shut-down or aborted socket counts as a close, not an error: n becomes 0 and the
            // socket is dropped.
            if (stack->CheckSocketResult(n, {Id_WSAESHUTDOWN, Id_WSAECONNABORTED})) {
                n = 0;
                DropSocket();
                // Bytes that arrived before the close can still be read.
                if (inputStore_.Size() == 0) stack->RaiseSocketFailure(stack->LastErrorCode());
            }
            if (n > 0) {
                // Clears the top bit of each byte, so 0xC3 becomes 0x43.
                if (ASCIIFilter)
                    for (int i = 0; i < n; ++i) receiveChunk_[static_cast<std::size_t>(i)] &= 0x7F;
                inputStore_.Append(receiveChunk_.data(), static_cast<std::size_t>(n));
            }
        }
        DetectDisconnect(raiseWhenDisconnected, false);
    } while (n == 0 && IsConnected());
    return n;
}

// Returns the line without its terminator, and with the default "\n" also without a "\r" before
// it. A limit of 0 means no limit. A line over the limit raises EIdReadLnMaxLineLengthExceeded, or
// with the split action gives its first limit bytes and sets LineWasSplit. A time-out gives ""
// with LineTimedOut set.
std::string TIdTCPConnection::ReadLine(const std::string& terminator, int timeout, int maxLength) {
    FlushWriteBuffer();
    const std::string end = terminator.empty() ? std::string("\n") : terminator;
    const std::size_t limit = static_cast<std::size_t>(maxLength == -1 ? MaxLineLength : std::max(maxLength, 0));
    LineWasSplit = false;
    LineTimedOut = false;
    std::size_t found = 0;     // 1-based position of the terminator in the unread bytes
    std::size_t searched = 0;  // bytes already searched
    bool tooLong = false;
    while (found == 0) {
        std::size_t unread = inputStore_.Size();
        if (unread > 0) {
            // Search only what arrived since the last pass (backing up so a
            // terminator split across two receives is still found).
            std::size_t from = searched >= end.size() - 1 ? searched - (end.size() - 1) : 0;
            // With "\r\n" and 10 bytes already searched, this pass starts at index 9, so a "\r" at
            // 9 followed by a newly arrived "\n" at 10 is still found.
            std::size_t p = text::BufferPos(end, inputStore_.Data() + from, unread - from);
            if (p > 0) found = p + from;
            searched = unread;
        }
        // found is 1-based, so found - 1 is the line's length before the terminator. For example,
        // with limit 4 and found 6, the line is 5 bytes and too long.
        if (limit != 0 && found > 0 && found - 1 > limit) {
            tooLong = true;
            break;
        }
        if (found == 0) {
            // Once more than limit bytes wait without a terminator, any line they start is already
            // longer than the limit.
            if (limit != 0 && searched > limit) {
                tooLong = true;
                break;
            }
            DetectDisconnect(true, true);
            // Only the default timeout raises on expiry; a timeout the caller gives ends the read
            // with an empty line instead.
            int received = FillInputBuffer(true, timeout, timeout == -1);
            LineTimedOut = received <= 0;
            if (LineTimedOut) return "";
        }
    }
    if (tooLong) {
        if (MaxLineAction == TIdMaxLineAction::maException) throw EIdReadLnMaxLineLengthExceeded();
        LineWasSplit = true;
        return inputStore_.TakeBytes(limit);
    }
    // Takes the line with its terminator, found + end.size() - 1 bytes; for example, found 6 with
    // "\r\n" takes 7 bytes.
    std::string line = inputStore_.TakeBytes(found + end.size() - 1);
    std::size_t length = line.size() - end.size();
    if (end == "\n" && length > 0 && line[length - 1] == '\r') --length;
    line.resize(length);
    return line;
}

// Does nothing for a count of zero or less or for null data. With an empty buffer, a write of at
// least SendBufferSize bytes goes straight out, and smaller ones gather until the buffer reaches
// it. For example, with 1024, three writes of 400 bytes send 1200 bytes on the third. A
// SendBufferSize of 0 or less sends every write at once.
void TIdTCPConnection::WriteBytes(const void* bytes, std::int64_t count) {
    if (count <= 0 || !bytes) return;
    DetectDisconnect(true, true);
    if (!IsConnected()) throw EIdNotConnected();
    const char* data = static_cast<const char*>(bytes);
    const auto n = static_cast<std::size_t>(count);
    const auto threshold = static_cast<std::size_t>(std::max(SendBufferSize, 0));
    if (writeBuffer_.empty() && n >= threshold) {
        SendAll(data, n);
        return;
    }
    writeBuffer_.append(data, n);
    if (writeBuffer_.size() >= threshold) FlushWriteBuffer();
}

void TIdTCPConnection::FlushWriteBuffer() {
    if (writeBuffer_.empty()) return;
    // SendAll can reach DropSocket, which clears writeBuffer_. Sending from a swapped-out copy
    // keeps the bytes valid during the send.
    std::string pending;
    pending.swap(writeBuffer_);
    SendAll(pending.data(), pending.size());
}

// Sends in pieces of at most INT_MAX bytes, since SendRaw takes an int. A send of 0 marks the peer
// closed for DetectDisconnect. A shut-down, aborted or reset socket is dropped before its error is
// raised, and any other failure raises from CheckSocketResult.
void TIdTCPConnection::SendAll(const char* bytes, std::size_t count) {
    TIdStack* stack = SharedStack();
    std::size_t pos = 0;
    while (pos < count) {
        if (!ioHandler_) throw EIdNotConnected();
        int piece = static_cast<int>(std::min<std::size_t>(count - pos, INT_MAX));
        int n = ioHandler_->SendRaw(bytes + pos, piece);
        PeerClosed = (n == 0);
        DetectDisconnect(true, false);
        if (stack->CheckSocketResult(n, {Id_WSAESHUTDOWN, Id_WSAECONNABORTED, Id_WSAECONNRESET})) {
            DropSocket();
            stack->RaiseSocketFailure(stack->LastErrorCode());
        }
        ReportWork(TWorkMode::wmWrite, n);
        pos += static_cast<std::size_t>(n);
    }
}

void TIdTCPConnection::WriteText(const std::string& text) {
    if (!text.empty()) WriteBytes(text.data(), static_cast<std::int64_t>(text.size()));
}

void TIdTCPConnection::WriteLine(const std::string& text) { WriteText(text + "\r\n"); }

void TIdTCPConnection::WriteLines(const TStringList& lines) {
    for (const auto& line : lines) WriteLine(line);
}

// Reads at most attempts lines and returns the first that is not blank after trimming, or "" if
// all were blank; attempts of 0 reads nothing.
std::string TIdTCPConnection::ReadNonBlankLine(std::int32_t attempts) {
    std::string result;
    for (std::int32_t i = 0; i < attempts && result.empty(); ++i) result = text::Trim(ReadLine());
    return result;
}

// Each line costs its length plus 2 for the line end that ReadLine strips, so MaxReplyBytes bounds
// the reply as sent. Blank lines count against both limits but are skipped, and the line that
// would exceed a limit raises EIdReplyTooLong.
std::string TIdTCPConnection::ReadReplyLine(std::int32_t& linesLeft, std::size_t& bytesLeft) {
    std::string result;
    while (result.empty()) {
        if (linesLeft <= 0) throw EIdReplyTooLong();
        --linesLeft;
        std::string line = ReadLine();
        if (line.size() + 2 > bytesLeft) throw EIdReplyTooLong();
        bytesLeft -= line.size() + 2;
        result = text::Trim(line);
    }
    return result;
}

void TIdTCPConnection::ReadReplyLines() {
    TStringList lines;
    std::int32_t linesLeft = MaxReplyLines;
    std::size_t bytesLeft = MaxReplyBytes;
    std::string first = ReadReplyLine(linesLeft, bytesLeft);
    lines.Add(first);
    // A dash after the three-digit code, as in "250-Hello", starts a multiline reply. It ends at a
    // line that starts with the code and a space, such as "250 OK", compared without case, or at a
    // line shorter than four characters.
    if (first.size() > 3 && first[3] == '-') {
        const std::string term = first.substr(0, 3) + " ";
        std::string line;
        do {
            line = ReadReplyLine(linesLeft, bytesLeft);
            lines.Add(line);
        } while (!(line.size() < 4 || text::SameText(line.substr(0, 4), term)));
    }
    lastReply_.ParseReplyLines(lines);
}

TIdReplyCode TIdTCPConnection::ReadReply(const TIdReplyCodes& accepted) {
    ReadReplyLines();
    return CheckReplyCode(static_cast<TIdReplyCode>(lastReply_.NumericCode()), accepted);
}

// An empty accepted list accepts every code.
TIdReplyCode TIdTCPConnection::CheckReplyCode(TIdReplyCode code, const TIdReplyCodes& accepted) {
    if (!accepted.empty() && std::find(accepted.begin(), accepted.end(), code) == accepted.end())
        RaiseReplyError();
    return code;
}

void TIdTCPConnection::RaiseReplyError() {
    throw EIdProtocolReplyError(lastReply_.NumericCode(), lastReply_.Text().Text());
}

TIdReplyCode TIdTCPConnection::SendCommand(const std::string& command, const TIdReplyCodes& accepted) {
    WriteLine(command);
    return ReadReply(accepted);
}

// A code of -1 accepts any reply; any other value is the only code accepted.
TIdReplyCode TIdTCPConnection::SendCommand(const std::string& command, int code) {
    if (code == -1) return SendCommand(command, TIdReplyCodes{});
    return SendCommand(command, TIdReplyCodes{static_cast<TIdReplyCode>(code)});
}
