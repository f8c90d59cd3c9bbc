/*
 * Writes one UU- or XX-style line: a length character from the coding table, then the 3-to-4
 * encoded bytes.
 */
#include "message/EncoderUUE.h"

#include "message/EncoderTables.h"
#include "net/IdException.h"

void TIdEncoderUUEBase::AppendFromStream(TStream& stream, std::int32_t byteCount, std::string& out) {
    CheckEvenSize(byteCount);
    std::int64_t n = BytesToEncode(stream, byteCount);
    // The length character can count no further than 63; refuse before reading.
    if (n > MaxLineBytes) throw EIdException(std::string(encoder_tables::kLineTooLong));
    // A blank holds the length place until the number of bytes actually consumed is known; that
    // count then picks the length character.
    const std::size_t lengthAt = out.size();
    out.push_back(' ');
    std::size_t consumed = AppendEncoded(stream, n, out);
    out[lengthAt] = CodingTable()[consumed];
}

TIdEncoderUUE::TIdEncoderUUE()
    : TIdEncoderUUEBase(encoder_tables::kUUEAlphabet, encoder_tables::kUUEFill) {}

TIdEncoderXXE::TIdEncoderXXE()
    : TIdEncoderUUEBase(encoder_tables::kXXEAlphabet, encoder_tables::kXXEFill) {}
