#include "smtp/DataSink.h"

#include <algorithm>

namespace smtpclt::smtp {

DataSink::DataSink(platform::ByteSink& target, std::size_t gather_size)
    : target_(target), gather_size_(std::max<std::size_t>(gather_size, 1)) {
    out_.reserve(gather_size_ + 256);
}

std::int64_t DataSink::SizeAfter(std::string_view text) {
    std::int64_t size = 0;
    bool line_open = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            size += 2;
            line_open = false;
        } else {
            ++size;
            line_open = true;
        }
    }
    return line_open ? size + 2 : size;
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
