#include "smtp/DataSink.h"

#include <algorithm>

#include "mime/MessageWriter.h"

namespace smtpclt::smtp {

DataSink::DataSink(platform::ByteSink& target, std::size_t gather_size)
    : target_(target), gather_size_(std::max<std::size_t>(gather_size, 1)) {
    out_.reserve(gather_size_ + 256);
}

namespace {

// Drops what it is given: the size pass needs only the count.
class DiscardSink : public platform::ByteSink {
public:
    void Write(std::string_view /*bytes*/) override {}
};

}  // namespace

std::int64_t DataSink::SizeAfter(std::string_view text) {
    // The sink's own rule, so the size cannot drift from what is sent.
    DiscardSink discard;
    DataSink counter(discard);
    // In pieces, so a large prepared message is not copied whole.
    constexpr std::size_t kPiece = 65536;
    for (std::size_t at = 0; at < text.size(); at += kPiece) counter.Write(text.substr(at, kPiece));
    counter.Finish();
    return counter.MessageBytes();
}

std::int64_t DataSink::SizeOf(const mime::MessageWriter& writer, const mime::Message& message) {
    DiscardSink discard;
    DataSink counter(discard);
    const std::int64_t skipped = writer.Measure(message, counter);
    counter.Finish();
    return counter.MessageBytes() + skipped;
}

void DataSink::Write(std::string_view bytes) {
    const std::size_t before = out_.size();
    lines_.Put(bytes, out_);
    made_ += static_cast<std::int64_t>(out_.size() - before);
    if (out_.size() >= gather_size_) Flush();
}

void DataSink::Finish() {
    const std::size_t before = out_.size();
    lines_.Finish(out_);
    made_ += static_cast<std::int64_t>(out_.size() - before);
    Flush();
}

void DataSink::Flush() {
    if (out_.empty()) return;
    target_.Write(out_);
    out_.clear();
}

}  // namespace smtpclt::smtp
