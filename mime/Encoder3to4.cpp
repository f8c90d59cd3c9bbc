#include "mime/Encoder3to4.h"

#include <algorithm>

#include "mime/EncoderTables.h"
#include "platform/Error.h"

namespace smtpclt::mime {

using platform::Stream;

namespace {

// Blocks of whole groups, so only the last block of a call can be short.
constexpr std::size_t kBlockSize = 3 * 4096;

// Writes 4 characters per group of in[0..len); a short last group gets fill.
void EncodeBlock(const unsigned char* in, std::size_t len, const char* table, char fill, char* out) {
    std::size_t i = 0;
    for (; i + 3 <= len; i += 3, out += 4) {
        unsigned b1 = in[i], b2 = in[i + 1], b3 = in[i + 2];
        out[0] = table[b1 >> 2];
        out[1] = table[((b1 & 3) << 4) | (b2 >> 4)];
        out[2] = table[((b2 & 15) << 2) | (b3 >> 6)];
        out[3] = table[b3 & 63];
    }
    std::size_t rest = len - i;
    if (rest > 0) {
        unsigned b1 = in[i], b2 = rest > 1 ? in[i + 1] : 0;
        out[0] = table[b1 >> 2];
        out[1] = table[((b1 & 3) << 4) | (b2 >> 4)];
        out[2] = rest > 1 ? table[(b2 & 15) << 2] : fill;
        out[3] = fill;
    }
}

}  // namespace

Encoder3to4::Encoder3to4(std::string_view coding_table, char fill_char)
    : fill_char(fill_char), coding_table_(coding_table) {}

void Encoder3to4::CheckEvenSize(std::int32_t byte_count) {
    if (byte_count != kAllBytes && byte_count % 3 != 0) throw Error(std::string(encoder_tables::kUnevenSize));
}

void Encoder3to4::AppendFromStream(Stream& stream, std::int32_t byte_count, std::string& out) {
    CheckEvenSize(byte_count);
    AppendEncoded(stream, BytesToEncode(stream, byte_count), out);
}

std::size_t Encoder3to4::AppendEncoded(Stream& stream, std::int64_t n, std::string& out) {
    if (n <= 0) return 0;
    const bool size_known = stream.Remaining() >= 0;
    const std::size_t start = out.size();
    // Sized once when the stream can tell; the common case of one line per call.
    if (size_known) out.resize(start + EncodedSize(static_cast<std::size_t>(n)));

    unsigned char block[kBlockSize];
    std::size_t consumed = 0;
    std::size_t written = start;
    while (consumed < static_cast<std::uint64_t>(n)) {
        std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(kBlockSize, static_cast<std::uint64_t>(n) - consumed));
        std::size_t got = ReadFully(stream, block, want);
        if (got == 0) break;
        std::size_t chars = EncodedSize(got);
        if (!size_known || written + chars > out.size()) out.resize(written + chars);
        EncodeBlock(block, got, coding_table_.data(), fill_char, out.data() + written);
        written += chars;
        consumed += got;
        if (got < want) break;
    }
    // A stream that delivered less than it announced: keep only what was encoded.
    out.resize(written);
    return consumed;
}

}  // namespace smtpclt::mime
