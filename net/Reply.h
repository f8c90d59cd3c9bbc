#pragma once
#include <cstdint>
#include <string>

#include "platform/TextLines.h"

namespace smtpclt::net {

// A numeric reply of a text protocol: its code and its text lines (each
// without code and separator).
class Reply {
public:
    Reply() { ClearReply(); }

    std::int32_t NumericCode() const { return numeric_code_; }
    // Above 0 the code's text follows.
    void SetNumericCode(std::int32_t code);

    const std::vector<std::string>& Text() const { return text_; }
    std::vector<std::string>& Text() { return text_; }
    void SetText(const std::vector<std::string>& lines) { text_ = lines; }

    const std::string& TextCode() const { return text_code_; }
    // A non-empty text sets the number too: its value, 0 when it is not a number.
    void SetTextCode(const std::string& code);

    // The reply classes by the first digit (RFC 5321 section 4.2.1).
    bool IsPositivePreliminary() const { return numeric_code_ / 100 == 1; }
    bool IsPositiveCompletion() const { return numeric_code_ / 100 == 2; }
    bool IsPositiveIntermediate() const { return numeric_code_ / 100 == 3; }
    bool IsTransientNegative() const { return numeric_code_ / 100 == 4; }
    bool IsPermanentNegative() const { return numeric_code_ / 100 == 5; }

    void ClearReply();
    // Takes the code from the first line and the text of every line.
    void ParseReplyLines(const std::vector<std::string>& lines);

private:
    std::int32_t numeric_code_ = 0;
    std::vector<std::string> text_;
    std::string text_code_;
};

}  // namespace smtpclt::net
