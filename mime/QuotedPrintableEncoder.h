#pragma once
#include "mime/Encoder.h"

namespace smtpclt::mime {

// Quoted-printable with its own soft line breaks; CR and LF of the input stay
// hard line breaks. Reads in blocks, never holding the input whole.
class QuotedPrintableEncoder : public Encoder {
public:
    static constexpr std::size_t kBlockSize = 8192;
    // A line longer than this after a piece gets a soft break.
    static constexpr std::size_t kMaxLineLength = 71;

    void AppendFromStream(platform::Stream& stream, std::int32_t byte_count, std::string& out) override;
};

}  // namespace smtpclt::mime
