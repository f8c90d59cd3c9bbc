#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ByteSink.h"
#include "smtp/DataTransparency.h"

namespace smtpclt::mime {
class Message;
class MessageWriter;
}  // namespace smtpclt::mime

namespace smtpclt::smtp {

// What follows DATA (RFC 5321 section 4.5.2): every CR LF, bare CR and bare
// LF the message holds goes out as CR LF, and a line beginning with "." gets
// one more "." in front, so nothing in a message can end the data early or
// smuggle commands after it. The session hands this sink to the writer after
// 354; the dry run puts it in front of standard output, so both write the
// same bytes.
class DataSink : public platform::ByteSink {
public:
    // What is written goes on to target in pieces of about gather_size bytes
    // (the writer hands over single lines).
    explicit DataSink(platform::ByteSink& target, std::size_t gather_size = 32768);

    // The bytes text makes once its line ends are CR LF and its last line is
    // ended, without the dots the dot rule adds: the message size of SIZE
    // (RFC 1870 section 3), which is MessageBytes after Write(text) and Finish.
    static std::int64_t SizeAfter(std::string_view text);
    // The same for the message the writer makes, without encoding its
    // attachments: each encoder tells its size from the file's size (their
    // lines end in CR LF). A file that cannot be read counts as empty (the
    // writing will fail on it).
    static std::int64_t SizeOf(const mime::MessageWriter& writer, const mime::Message& message);

    void Write(std::string_view bytes) override;
    // Ends a line left open, so that the end-of-data line starts a line, and
    // hands everything gathered to the target.
    void Finish();

    // The bytes made so far, gathered or handed on, without the dots of the
    // dot rule: what SIZE announces and progress counts.
    std::int64_t MessageBytes() const { return made_ - lines_.DotsAdded(); }

private:
    void Flush();

    platform::ByteSink& target_;  // not owned
    std::size_t gather_size_;
    DataTransparency lines_;
    std::string out_;
    std::int64_t made_ = 0;  // bytes appended to out_ in all
};

}  // namespace smtpclt::smtp
