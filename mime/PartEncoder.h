#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mime/AttachmentLayout.h"
#include "mime/UuEncoder.h"
#include "platform/Error.h"
#include "platform/Stream.h"

namespace smtpclt::mime {

// The source delivered fewer bytes than its size said when encoding began
// (the file shrank while being sent): the attachment must not go out short.
class AttachmentTruncatedError : public Error {
public:
    AttachmentTruncatedError(std::int64_t got, std::int64_t expected);
};

// Turns one file into the text lines of an attachment.
class PartEncoder {
public:
    PartEncoder() = default;
    PartEncoder(const PartEncoder&) = delete;
    PartEncoder& operator=(const PartEncoder&) = delete;
    virtual ~PartEncoder() = default;

    // Bytes read from the source at a time: whole base64 (57) and UU (45)
    // lines, and just over the file stream's buffer so it reads straight
    // into ours.
    static constexpr std::size_t kChunkSize = 855 * 77;

    // The name written into the UU "begin" line.
    std::string filename;
    // Written into the UU "begin" line in decimal digits.
    int permission_code = 660;

    // Encodes the source from its position to its end onto target, one
    // line per Write. Raises AttachmentTruncatedError when the source ends
    // before the size it reported at the start.
    virtual void EncodePart(platform::Stream& source, platform::Stream& target) = 0;
    // The bytes EncodePart writes for a source of source_size bytes, from the
    // same line layout, without reading anything.
    virtual std::int64_t EncodedSize(std::int64_t source_size) const = 0;

    // Opens the file read-only (others may read and write it), encodes it
    // onto target and closes it on every path. A file that cannot be opened
    // raises FileOpenError before anything is written.
    void EncodeFileTo(const std::string& path, platform::Stream& target);

protected:
    using ChunkFunction = std::function<void(const unsigned char* bytes, std::size_t count)>;
    // Reads the source in chunks of kChunkSize (the last may be shorter) and
    // hands each to encode_chunk. With a source that knows its size, raises
    // when it ends before the size noted at the start; nothing of the short
    // chunk is handed on then.
    static void ForEachChunk(platform::Stream& source, const ChunkFunction& encode_chunk);
    // Encodes bytes[0..count) in lines of line_bytes, each line with CR LF
    // built in the reused buffer line and handed to target in one Write.
    static void WriteEncodedLines(Encoder& encoder, const unsigned char* bytes, std::size_t count,
                                  std::int32_t line_bytes, std::string& line, platform::Stream& target);
    // Writes all of text to target, raising when the target stores less.
    static void WriteAll(platform::Stream& target, const std::string& text);
    // The bytes of WriteEncodedLines for size bytes, each line with prefix
    // characters before its encoded bytes.
    static std::int64_t EncodedLinesSize(std::int64_t size, std::int32_t line_bytes, std::int32_t prefix);
};

// base64 lines of 76 characters.
class MimePartEncoder : public PartEncoder {
public:
    void EncodePart(platform::Stream& source, platform::Stream& target) override;
    std::int64_t EncodedSize(std::int64_t source_size) const override;
};

// The UU layout: "begin", lines of 45 bytes, the fill line and "end".
class UuPartEncoderBase : public PartEncoder {
public:
    void EncodePart(platform::Stream& source, platform::Stream& target) override;
    std::int64_t EncodedSize(std::int64_t source_size) const override;

protected:
    std::string BeginLine() const;
    // A fresh text encoder of the layout's alphabet.
    virtual std::unique_ptr<UuEncoderBase> CreateTextEncoder() const = 0;
};

class UuPartEncoder : public UuPartEncoderBase {
protected:
    std::unique_ptr<UuEncoderBase> CreateTextEncoder() const override;
};

class XxPartEncoder : public UuPartEncoderBase {
protected:
    std::unique_ptr<UuEncoderBase> CreateTextEncoder() const override;
};

// A new part encoder of the layout, for one attachment.
std::unique_ptr<PartEncoder> CreatePartEncoder(AttachmentLayout layout);

}  // namespace smtpclt::mime
