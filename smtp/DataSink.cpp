#include "smtp/DataSink.h"

#include <algorithm>

namespace smtpclt::smtp {

DataSink::DataSink(platform::ByteSink& target, std::size_t gather_size)
    : target_(target), gather_size_(std::max<std::size_t>(gather_size, 1)) {
    out_.reserve(gather_size_ + 256);
}

void DataSink::Write(std::string_view bytes) {
    lines_.Put(bytes, out_);
    if (out_.size() >= gather_size_) Flush();
}

void DataSink::Finish() {
    lines_.Finish(out_);
    Flush();
}

void DataSink::Flush() {
    if (out_.empty()) return;
    target_.Write(out_);
    out_.clear();
}

}  // namespace smtpclt::smtp
