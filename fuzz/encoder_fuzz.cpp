// Every content transfer encoder: base64 (checked against the project's own
// decoder, smtp::DecodeBase64), UU and XX, and quoted-printable (against
// the reference decoders of FuzzSupport.h); whole texts, stream slices and
// the part encoders that write attachments line by line.
//
// Input: a settings byte (encoder, form, slice size), then the bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/FuzzSupport.h"
#include "mime/Base64Encoder.h"
#include "mime/EncoderTables.h"
#include "mime/MemoryReadStream.h"
#include "mime/PartEncoder.h"
#include "mime/QuotedPrintableEncoder.h"
#include "mime/SinkStream.h"
#include "mime/UuEncoder.h"
#include "platform/ByteSink.h"
#include "smtp/Base64Decoder.h"

namespace {

using smtpclt::fuzz::CrLfLines;
using smtpclt::fuzz::DecodeQuotedPrintable;
using smtpclt::fuzz::DecodeUuLine;
using smtpclt::fuzz::FuzzInput;
using smtpclt::fuzz::StrictBase64;
using smtpclt::mime::Base64Encoder;
using smtpclt::mime::Encoder;
using smtpclt::mime::MemoryReadStream;
namespace tables = smtpclt::mime::encoder_tables;

void CheckBase64(const std::string& bytes, std::int32_t slice) {
    Base64Encoder encoder;
    const std::string whole = encoder.EncodeWholeText(bytes);
    FUZZ_CHECK(whole.size() == Base64Encoder::EncodedSize(bytes.size()));
    FUZZ_CHECK(smtpclt::smtp::DecodeBase64(whole) == bytes);
    FUZZ_CHECK(StrictBase64(whole) == bytes);
    // Slices of whole groups give the same text, one after the other.
    MemoryReadStream stream{std::string_view(bytes)};
    std::string sliced;
    while (stream.Remaining() > 0) encoder.AppendFromStream(stream, slice, sliced);
    FUZZ_CHECK(sliced == whole);
}

void CheckUu(const std::string& bytes, smtpclt::mime::UuEncoderBase& encoder, std::string_view table,
             std::int32_t slice) {
    // One line per call, at most 63 bytes each.
    MemoryReadStream stream{std::string_view(bytes)};
    std::string decoded;
    while (stream.Remaining() > 0) {
        const std::string line = encoder.EncodeFromStream(stream, slice);
        const std::optional<std::string> back = DecodeUuLine(line, table);
        FUZZ_CHECK(back.has_value());
        decoded += *back;
    }
    FUZZ_CHECK(decoded == bytes);
}

void CheckQuotedPrintable(const std::string& bytes) {
    const std::string text = Encoder::EncodeTextByClass<smtpclt::mime::QuotedPrintableEncoder>(bytes);
    FUZZ_CHECK(DecodeQuotedPrintable(text) == bytes);
    std::size_t line = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r' || c == '\n') {
            // Readers drop blanks at a line's end (RFC 2045 section 6.7 (3)).
            FUZZ_CHECK(i == 0 || (text[i - 1] != ' ' && text[i - 1] != '\t'));
            line = 0;
            continue;
        }
        // Printable ASCII, blank and TAB; lines of at most 76 characters.
        FUZZ_CHECK((c >= 32 && c < 127) || c == '\t');
        FUZZ_CHECK(++line <= 76);
    }
}

// An attachment's lines: the size told beforehand, CR LF line ends, and
// the bytes back from the lines.
void CheckPart(const std::string& bytes, std::size_t kind) {
    std::unique_ptr<smtpclt::mime::PartEncoder> encoder;
    if (kind == 0)
        encoder = std::make_unique<smtpclt::mime::MimePartEncoder>();
    else if (kind == 1)
        encoder = std::make_unique<smtpclt::mime::UuPartEncoder>();
    else
        encoder = std::make_unique<smtpclt::mime::XxPartEncoder>();
    encoder->filename = "data.bin";
    smtpclt::platform::StringSink sink;
    smtpclt::mime::SinkStream target(sink);
    MemoryReadStream source{std::string_view(bytes)};
    encoder->EncodePart(source, target);
    const std::string& text = sink.text();
    FUZZ_CHECK(static_cast<std::int64_t>(text.size()) ==
               encoder->EncodedSize(static_cast<std::int64_t>(bytes.size())));
    const std::optional<std::vector<std::string>> lines = CrLfLines(text);
    FUZZ_CHECK(lines.has_value());
    std::string decoded;
    if (kind == 0) {
        for (const std::string& line : *lines) {
            FUZZ_CHECK(line.size() <= 76);
            decoded += StrictBase64(line).value_or("\x01<bad line>");
        }
    } else {
        const std::string_view table = kind == 1 ? tables::kUUEAlphabet : tables::kXXEAlphabet;
        FUZZ_CHECK(lines->size() >= 3);
        FUZZ_CHECK(lines->front() == "begin 660 data.bin");
        FUZZ_CHECK(lines->back() == "end");
        for (std::size_t i = 1; i + 1 < lines->size(); ++i) {
            const std::optional<std::string> back = DecodeUuLine((*lines)[i], table);
            FUZZ_CHECK(back.has_value());
            // Only the last data line (the fill line) is empty.
            FUZZ_CHECK(back->empty() == (i + 2 == lines->size()));
            decoded += *back;
        }
    }
    FUZZ_CHECK(decoded == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t settings = in.Byte();
    const std::string bytes = in.Rest();
    // A slice of whole groups of three: 3 to 63 bytes.
    const auto slice = static_cast<std::int32_t>(3 * (1 + (settings >> 3) % 21));
    switch (settings % 7) {
        case 0:
            CheckBase64(bytes, slice);
            break;
        case 1: {
            smtpclt::mime::UuEncoder encoder;
            CheckUu(bytes, encoder, tables::kUUEAlphabet, slice);
            break;
        }
        case 2: {
            smtpclt::mime::XxEncoder encoder;
            CheckUu(bytes, encoder, tables::kXXEAlphabet, slice);
            break;
        }
        case 3:
            CheckQuotedPrintable(bytes);
            break;
        default:
            CheckPart(bytes, settings % 7 - 4);
            break;
    }
    return 0;
}
