#pragma once
#include <string>
#include <vector>

namespace smtpclt::mime {

// How a text goes out: as it is in 7-bit form, as 8-bit text, or encoded.
enum class TextTransfer { kSevenBit, kEightBit, kQuotedPrintable };

// The form for text whose entries may hold CR LF: as it is when every byte
// is below 128; as 8-bit text when the transport carries it (8BITMIME,
// RFC 6152) and no line passes 998 bytes and no NUL is in it (RFC 5322
// section 2.1.1, RFC 6152 section 3); quoted-printable otherwise.
TextTransfer ChooseTextTransfer(const std::vector<std::string>& entries, bool eight_bit_transport);

// Whether every byte of the entries is below 128: text that needs no
// charset named (US-ASCII, RFC 2045 section 5.2).
bool IsUsAscii(const std::vector<std::string>& entries);

// The Content-Transfer-Encoding value of a form.
const char* TextTransferName(TextTransfer transfer);

}  // namespace smtpclt::mime
