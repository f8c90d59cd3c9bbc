/*
 * Shared encoder helpers: EncodeFromStream returns what the subclass's AppendFromStream appends,
 * EncodeWholeText feeds a whole text through a memory stream with kAllBytes, and subclasses use
 * BytesToEncode and ReadFully.
 */
#include "mime/Encoder.h"

#include <algorithm>

namespace smtpclt::mime {

using platform::Stream;

std::string Encoder::EncodeFromStream(Stream& stream, std::int32_t byte_count) {
    std::string out;
    AppendFromStream(stream, byte_count, out);
    return out;
}

std::string Encoder::EncodeWholeText(const std::string& text) {
    MemoryReadStream stream{std::string_view(text)};
    return EncodeFromStream(stream, kAllBytes);
}

std::int64_t Encoder::BytesToEncode(const Stream& stream, std::int32_t byte_count) {
    if (byte_count <= 0) return 0;
    std::int64_t remaining = stream.Remaining();
    // A negative Remaining means the size is unknown, so the request stands uncapped.
    if (remaining < 0) return byte_count;
    return std::min<std::int64_t>(byte_count, remaining);
}

std::size_t Encoder::ReadFully(Stream& stream, unsigned char* buffer, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        std::size_t n = stream.Read(buffer + got, count - got);
        // A zero read ends the loop, so a short stream yields fewer bytes than count.
        if (n == 0) break;
        got += n;
    }
    return got;
}

}  // namespace smtpclt::mime
