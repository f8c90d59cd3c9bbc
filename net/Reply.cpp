/*
 * Keeps a reply's numeric and text codes in step, and splits the lines of a text-protocol reply
 * into its code and its text.
 */
#include "net/Reply.h"

#include "platform/Error.h"
#include "platform/IntConvert.h"
#include "platform/TextUtils.h"

namespace smtpclt::net {

using platform::ConversionError;
using platform::StrToInt;
using platform::Trim;

void Reply::SetNumericCode(std::int32_t code) {
    numeric_code_ = code;
    // A code of zero or below leaves the previous text code in place.
    if (code > 0) text_code_ = std::to_string(code);
}

void Reply::SetTextCode(const std::string& code) {
    text_code_ = code;
    if (code.empty()) return;
    try {
        numeric_code_ = StrToInt(code);
    } catch (const ConversionError&) {
        numeric_code_ = 0;
    }
}

void Reply::ClearReply() {
    numeric_code_ = 0;
    text_.clear();
    text_code_.clear();
}

void Reply::ParseReplyLines(const std::vector<std::string>& lines) {
    ClearReply();
    if (lines.empty()) return;
    // The code is the first four characters, trimmed, with a continuation '-' cut off: "250-SIZE"
    // gives "250".
    std::string code = Trim(lines[0].substr(0, 4));
    if (code.size() == 4 && code[3] == '-') code.resize(3);
    SetTextCode(code);
    // The text starts after the code and its separator; a line of four characters or fewer gives
    // an empty text line.
    for (const auto& line : lines) text_.push_back(line.size() > 4 ? line.substr(4) : "");
}

}  // namespace smtpclt::net
