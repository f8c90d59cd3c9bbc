/*
 * Passes written bytes through lines_ into pending_, and writes pending_ to the TCP stream each
 * time it reaches gather_size_ bytes (at least 1). Finish lets lines_ close the last line, then
 * sends whatever is left.
 */
#include "message/DataStream.h"

#include <algorithm>

#include "net/TCPStream.h"

TIdDataStream::TIdDataStream(TIdTCPStream& target, std::size_t gather_size)
    : target_(target), gather_size_(std::max<std::size_t>(gather_size, 1)) {
    pending_.reserve(gather_size_ + 256);
}

std::size_t TIdDataStream::Read(void*, std::size_t) { return 0; }

std::size_t TIdDataStream::Write(const void* buffer, std::size_t count) {
    lines_.Put(static_cast<const char*>(buffer), count, pending_);
    if (pending_.size() >= gather_size_) Send();
    return count;
}

void TIdDataStream::Finish() {
    lines_.Finish(pending_);
    Send();
}

void TIdDataStream::Send() {
    if (pending_.empty()) return;
    target_.Write(pending_.data(), pending_.size());
    pending_.clear();
}
