#pragma once
#include "mime/Encoder3to4.h"

namespace smtpclt::mime {

// One UU-style line: the table character for the number of bytes, then the
// encoded bytes. One call takes at most 63 bytes (45 for a standard line).
class UuEncoderBase : public Encoder3to4 {
public:
    static constexpr std::int64_t kMaxLineBytes = 63;

    void AppendFromStream(platform::Stream& stream, std::int32_t byte_count, std::string& out) override;

protected:
    using Encoder3to4::Encoder3to4;
};

// UU alphabet.
class UuEncoder : public UuEncoderBase {
public:
    UuEncoder();
};

// XX alphabet.
class XxEncoder : public UuEncoderBase {
public:
    XxEncoder();
};

}  // namespace smtpclt::mime
