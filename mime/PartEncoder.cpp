/*
 * Turns a file into attachment text lines in base64 or the UU and XX layouts, and predicts their
 * byte count without reading the file. ForEachChunk reads the source in fixed chunks,
 * WriteEncodedLines turns each chunk into CR LF lines with one Write per line, and WriteAll raises
 * when the target stores less. One encoder serves every chunk of a part. The UU layouts wrap those
 * lines in a begin line, a fill line and "end", and EncodedSize counts the same pieces.
 */
#include "mime/PartEncoder.h"

#include <algorithm>
#include <vector>

#include "mime/Base64Encoder.h"
#include "mime/MemoryReadStream.h"
#include "platform/FileStream.h"

namespace smtpclt::mime {

using platform::FileStream;
using platform::Stream;

namespace {

// Bytes per data line of each layout.
constexpr std::int32_t kBase64LineBytes = 57;
constexpr std::int32_t kUULineBytes = 45;

// Chunks are handed on one by one, so a chunk that ended mid-line would leave a short line inside
// the data; EncodedLinesSize counts only the file's last line as short.
static_assert(PartEncoder::kChunkSize % kBase64LineBytes == 0);
static_assert(PartEncoder::kChunkSize % kUULineBytes == 0);
static_assert(PartEncoder::kChunkSize >= FileStream::kBufferSize);

const char* const kCRLF = "\r\n";

// Reads until count bytes arrived or the source ends.
std::size_t ReadFully(Stream& source, unsigned char* buffer, std::size_t count) {
    // A Read may deliver fewer bytes than asked, so it is repeated; only a Read of 0 counts as the
    // end.
    std::size_t got = 0;
    while (got < count) {
        const std::size_t n = source.Read(buffer + got, count - got);
        if (n == 0) break;
        got += n;
    }
    return got;
}

}  // namespace

AttachmentTruncatedError::AttachmentTruncatedError(std::int64_t got, std::int64_t expected)
    : Error("Attachment data ended early: " + std::to_string(got) + " of " + std::to_string(expected) +
            " bytes read") {}

void PartEncoder::EncodeFileTo(const std::string& path, Stream& target) {
    FileStream file(path);
    EncodePart(file, target);
}

void PartEncoder::WriteEncodedLines(Encoder& encoder, const unsigned char* bytes, std::size_t count,
                                    std::int32_t line_bytes, std::string& line, Stream& target) {
    MemoryReadStream chunk(std::string_view(reinterpret_cast<const char*>(bytes), count));
    while (chunk.Remaining() > 0) {
        // The line buffer is reused; each pass builds one line from the next bytes of the chunk
        // until none remain.
        line.clear();
        encoder.AppendFromStream(chunk, line_bytes, line);
        line += kCRLF;
        WriteAll(target, line);
    }
}

void PartEncoder::WriteAll(Stream& target, const std::string& text) {
    if (target.Write(text.data(), text.size()) != text.size())
        throw Error("Attachment data could not be written whole");
}

std::int64_t PartEncoder::EncodedLinesSize(std::int64_t size, std::int32_t line_bytes, std::int32_t prefix) {
    // An empty source gives no data lines, as ForEachChunk reads nothing when the noted size is 0.
    if (size <= 0) return 0;
    const auto line = [&](std::int64_t bytes) {
        return prefix + static_cast<std::int64_t>(Encoder3to4::EncodedSize(static_cast<std::size_t>(bytes))) +
               2;
    };
    // For 100 bytes in lines of 57: one full line of 57 bytes plus a last line of 43.
    const std::int64_t rest = size % line_bytes;
    return size / line_bytes * line(line_bytes) + (rest > 0 ? line(rest) : 0);
}

void PartEncoder::ForEachChunk(Stream& source, const ChunkFunction& encode_chunk) {
    // The size noted now is what must arrive; a source that cannot tell its
    // size is read to its end.
    const std::int64_t expected = source.Remaining();
    std::vector<unsigned char> chunk(kChunkSize);
    std::int64_t done = 0;
    // A negative size means the source cannot tell it, and the loop runs until a read comes up
    // short. With 100000 bytes the wants are 65835 and then 34165, after which done equals
    // expected.
    while (expected < 0 || done < expected) {
        const std::size_t want =
            expected < 0 ? kChunkSize
                         : static_cast<std::size_t>(std::min<std::int64_t>(kChunkSize, expected - done));
        const std::size_t got = ReadFully(source, chunk.data(), want);
        if (got < want && expected >= 0)
            throw AttachmentTruncatedError(done + static_cast<std::int64_t>(got), expected);
        if (got > 0) encode_chunk(chunk.data(), got);
        done += static_cast<std::int64_t>(got);
        // Only reached with an unknown size, since a known size has already raised above.
        if (got < want) break;
    }
}

void MimePartEncoder::EncodePart(Stream& source, Stream& target) {
    Base64Encoder encoder;
    std::string line;
    line.reserve(80);
    ForEachChunk(source, [&](const unsigned char* bytes, std::size_t count) {
        WriteEncodedLines(encoder, bytes, count, kBase64LineBytes, line, target);
    });
}

std::int64_t MimePartEncoder::EncodedSize(std::int64_t source_size) const {
    return EncodedLinesSize(source_size, kBase64LineBytes, 0);
}

// 3 counts the fill character with CR LF and 5 counts "end" with CR LF, matching the last two
// writes of EncodePart.
std::int64_t UuPartEncoderBase::EncodedSize(std::int64_t source_size) const {
    // The length character leads every line; then the fill line and "end".
    return static_cast<std::int64_t>(BeginLine().size()) + EncodedLinesSize(source_size, kUULineBytes, 1) +
           3 + 5;
}

std::string UuPartEncoderBase::BeginLine() const {
    // The permission code goes in as decimal digits, so 660 is written "660".
    return "begin " + std::to_string(permission_code) + " " + filename + kCRLF;
}

void UuPartEncoderBase::EncodePart(Stream& source, Stream& target) {
    WriteAll(target, BeginLine());
    const std::unique_ptr<UuEncoderBase> encoder = CreateTextEncoder();
    std::string line;
    line.reserve(80);
    ForEachChunk(source, [&](const unsigned char* bytes, std::size_t count) {
        WriteEncodedLines(*encoder, bytes, count, kUULineBytes, line, target);
    });
    WriteAll(target, std::string(1, encoder->fill_char) + kCRLF);
    WriteAll(target, std::string("end") + kCRLF);
}

std::unique_ptr<UuEncoderBase> UuPartEncoder::CreateTextEncoder() const {
    return std::make_unique<UuEncoder>();
}

std::unique_ptr<UuEncoderBase> XxPartEncoder::CreateTextEncoder() const {
    return std::make_unique<XxEncoder>();
}

std::unique_ptr<PartEncoder> CreatePartEncoder(AttachmentLayout layout) {
    switch (layout) {
        case AttachmentLayout::kUu:
            return std::make_unique<UuPartEncoder>();
        case AttachmentLayout::kXx:
            return std::make_unique<XxPartEncoder>();
        // kMime, and any value not listed, falls through to the base64 encoder.
        case AttachmentLayout::kMime:
            break;
    }
    return std::make_unique<MimePartEncoder>();
}

}  // namespace smtpclt::mime
