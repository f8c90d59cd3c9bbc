/*
 * Encodes one UU- or XX-style line: a placeholder length byte is pushed, the bytes are encoded
 * after it, and the placeholder is then overwritten.
 */
#include "mime/UuEncoder.h"

#include "mime/EncoderTables.h"
#include "platform/Error.h"

namespace smtpclt::mime {

using platform::Stream;

void UuEncoderBase::AppendFromStream(Stream& stream, std::int32_t byte_count, std::string& out) {
    CheckEvenSize(byte_count);
    std::int64_t n = BytesToEncode(stream, byte_count);
    // The length character can count no further than 63; refuse before reading.
    if (n > kMaxLineBytes) throw Error(std::string(encoder_tables::kLineTooLong));
    const std::size_t length_at = out.size();
    out.push_back(' ');
    std::size_t consumed = AppendEncoded(stream, n, out);
    // The count actually consumed, rather than n, picks the length character, so it stays right
    // when the stream yields fewer bytes than asked.
    out[length_at] = CodingTable()[consumed];
}

UuEncoder::UuEncoder() : UuEncoderBase(encoder_tables::kUUEAlphabet, encoder_tables::kUUEFill) {}

XxEncoder::XxEncoder() : UuEncoderBase(encoder_tables::kXXEAlphabet, encoder_tables::kXXEFill) {}

}  // namespace smtpclt::mime
