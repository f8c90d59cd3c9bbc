#include "mime/SinkStream.h"

#include <algorithm>

namespace smtpclt::mime {

SinkStream::SinkStream(platform::ByteSink& target, std::size_t gather_size)
    : target_(target), gather_size_(std::max<std::size_t>(gather_size, 1)) {
    pending_.reserve(gather_size_ + 256);
}

std::size_t SinkStream::Read(void*, std::size_t) { return 0; }

std::size_t SinkStream::Write(const void* buffer, std::size_t count) {
    pending_.append(static_cast<const char*>(buffer), count);
    if (pending_.size() >= gather_size_) Finish();
    return count;
}

void SinkStream::Finish() {
    if (pending_.empty()) return;
    target_.Write(pending_);
    pending_.clear();
}

}  // namespace smtpclt::mime
