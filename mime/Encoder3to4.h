#pragma once
#include <string>
#include <string_view>

#include "mime/Encoder.h"

namespace smtpclt::mime {

// Groups of three bytes become four characters of a 64-character table
// (base64, UU, XX).
class Encoder3to4 : public Encoder {
public:
    // Characters for bytes: every group of three, the last one padded, gives four.
    static constexpr std::size_t EncodedSize(std::size_t bytes) { return 4 * ((bytes + 2) / 3); }

    const std::string& CodingTable() const { return coding_table_; }
    // Stands in for the characters of a missing byte in the last group.
    char fill_char;

    void AppendFromStream(platform::Stream& stream, std::int32_t byte_count, std::string& out) override;

protected:
    Encoder3to4(std::string_view coding_table, char fill_char);

    // Raises when byte_count would split a group; reads nothing then.
    static void CheckEvenSize(std::int32_t byte_count);
    // Encodes up to n bytes (n known) and appends; returns the bytes consumed.
    std::size_t AppendEncoded(platform::Stream& stream, std::int64_t n, std::string& out);

private:
    std::string coding_table_;
};

}  // namespace smtpclt::mime
