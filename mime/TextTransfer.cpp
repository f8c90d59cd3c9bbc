#include "mime/TextTransfer.h"

namespace smtpclt::mime {

namespace {

// The most a line may hold without its CR LF (RFC 5322 section 2.1.1).
constexpr std::size_t kMaxLineLength = 998;

}  // namespace

TextTransfer ChooseTextTransfer(const std::vector<std::string>& entries, bool eight_bit_transport) {
    bool eight_bit = false;
    for (const std::string& entry : entries) {
        std::size_t line_length = 0;
        for (char c : entry) {
            const auto byte = static_cast<unsigned char>(c);
            if (c == '\r' || c == '\n') {
                line_length = 0;
                continue;
            }
            // A NUL cuts the line at some servers; a long line breaks the limit.
            if (byte == 0 || ++line_length > kMaxLineLength) return TextTransfer::kQuotedPrintable;
            if (byte > 127) eight_bit = true;
        }
    }
    if (!eight_bit) return TextTransfer::kSevenBit;
    return eight_bit_transport ? TextTransfer::kEightBit : TextTransfer::kQuotedPrintable;
}

bool IsUsAscii(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries)
        for (const char c : entry)
            if (static_cast<unsigned char>(c) > 127) return false;
    return true;
}

const char* TextTransferName(TextTransfer transfer) {
    switch (transfer) {
        case TextTransfer::kSevenBit:
            return "7bit";
        case TextTransfer::kEightBit:
            return "8bit";
        case TextTransfer::kQuotedPrintable:
            return "quoted-printable";
    }
    return "7bit";
}

}  // namespace smtpclt::mime
