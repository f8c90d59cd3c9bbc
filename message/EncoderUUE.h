#pragma once
#include "message/Encoder3to4.h"

// One UU-style line: the table character for the number of bytes, then the
// encoded bytes. One call takes at most 63 bytes (45 for a standard line).
class TIdEncoderUUEBase : public TIdEncoder3to4 {
public:
    static constexpr std::int64_t kMaxLineBytes = 63;

    void AppendFromStream(TStream& stream, std::int32_t byte_count, std::string& out) override;

protected:
    using TIdEncoder3to4::TIdEncoder3to4;
};

// UU alphabet.
class TIdEncoderUUE : public TIdEncoderUUEBase {
public:
    TIdEncoderUUE();
};

// XX alphabet.
class TIdEncoderXXE : public TIdEncoderUUEBase {
public:
    TIdEncoderXXE();
};
