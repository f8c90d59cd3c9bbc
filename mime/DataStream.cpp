/*
 * Passes an encoder's output through line transparency and forwards it to the connection in
 * gathered writes.
 */
#include "mime/DataStream.h"

#include <algorithm>

#include "net/ConnectionStream.h"

namespace smtpclt::mime {

using net::ConnectionStream;

DataStream::DataStream(ConnectionStream& target, std::size_t gather_size)
    : target_(target), gather_size_(std::max<std::size_t>(gather_size, 1)) {
    pending_.reserve(gather_size_ + 256);
}

std::size_t DataStream::Read(void*, std::size_t) { return 0; }

std::size_t DataStream::Write(const void* buffer, std::size_t count) {
    lines_.Put(static_cast<const char*>(buffer), count, pending_);
    // pending_ may grow past gather_size_, and the whole buffer then goes out in one write.
    if (pending_.size() >= gather_size_) Send();
    return count;
}

void DataStream::Finish() {
    lines_.Finish(pending_);
    Send();
}

void DataStream::Send() {
    if (pending_.empty()) return;
    target_.Write(pending_.data(), pending_.size());
    pending_.clear();
}

}  // namespace smtpclt::mime
