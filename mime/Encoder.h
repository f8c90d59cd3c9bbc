#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "mime/MemoryReadStream.h"
#include "platform/Stream.h"

namespace smtpclt::mime {

// Base of the content transfer encoders: bytes from a stream (or a whole
// text) in, 7-bit text out.
class Encoder {
public:
    // The byte count that means "all that remain".
    static constexpr std::int32_t kAllBytes = 2147483647;

    virtual ~Encoder() = default;

    // Encodes up to byte_count bytes from the stream's position (no more than
    // remain) and leaves the stream after the bytes consumed.
    std::string EncodeFromStream(platform::Stream& stream, std::int32_t byte_count);

    // Same, but appends to out; lets line writers reuse one buffer instead of
    // building a fresh string per line.
    virtual void AppendFromStream(platform::Stream& stream, std::int32_t byte_count, std::string& out) = 0;

    std::string EncodeWholeText(const std::string& text);

    // An encoder of the given class, used once for the whole text.
    template <class EncoderType>
    static std::string EncodeTextByClass(const std::string& text) {
        EncoderType encoder;
        return encoder.EncodeWholeText(text);
    }

protected:
    // How many bytes a call may take: byte_count capped by what remains; when
    // the stream cannot tell its size, byte_count itself.
    static std::int64_t BytesToEncode(const platform::Stream& stream, std::int32_t byte_count);
    // Reads until count bytes arrived or the stream ends; returns the bytes read.
    static std::size_t ReadFully(platform::Stream& stream, unsigned char* buffer, std::size_t count);
};

// EncodeTextByClass<Base64Encoder>(text): the whole text through a fresh encoder.
template <class EncoderType>
std::string EncodeTextByClass(const std::string& text) {
    return Encoder::EncodeTextByClass<EncoderType>(text);
}

}  // namespace smtpclt::mime
