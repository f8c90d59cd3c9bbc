#pragma once
#include <string>
#include <utility>
#include <vector>

namespace smtpclt::mime {

// A message another program has already written (RFC 5322 text), sent as it
// stands. Only its header fields are read, for the envelope; a field can be
// taken out (Bcc, as "sendmail -t" does) and missing ones put in front.
//
// Lines end where the DATA filter ends them (smtp/DataTransparency): at CR
// LF, at a lone LF and at a lone CR. Reading the header block by any other
// rule would let a field hide behind a lone CR here and still reach the
// server as a line of its own.
class PreparedMessage {
public:
    explicit PreparedMessage(std::string text) : text_(std::move(text)) {}

    const std::string& text() const { return text_; }
    bool empty() const { return text_.empty(); }

    // The values of every field of that name (ignoring case) in the header
    // block, each unfolded (RFC 5322 section 2.2.3) and trimmed, in order.
    std::vector<std::string> FieldValues(const std::string& name) const;

    // Whether the header block has a field of that name (ignoring case).
    bool HasField(const std::string& name) const;

    // The line break the message uses: that of its first line; CR LF when
    // it has none.
    std::string LineBreak() const;

    // Puts "Name: value" lines, in this order and ended with LineBreak(),
    // before the first byte of the text; every byte given stays where it was
    // relative to the others.
    void AddFieldsAtTop(const std::vector<std::pair<std::string, std::string>>& fields);

    // Removes every field of that name with its continuation lines; the rest
    // of the text is left byte for byte.
    void RemoveField(const std::string& name);

    // True when some byte is above 127 (8BITMIME is then asked for).
    bool HasEightBitBytes() const;
    // True when the header block holds a byte above 127 (SMTPUTF8 headers).
    bool HasEightBitHeader() const;

private:
    // One field of the header block: where it starts and ends in text_
    // (its line break and continuation lines included).
    struct Field {
        std::size_t begin;
        std::size_t end;
        std::string name;
    };
    std::vector<Field> Fields() const;
    // Where the header block ends: at the empty line, or the end of the text.
    std::size_t HeaderEnd() const;

    std::string text_;
};

}  // namespace smtpclt::mime
