#include "mime/QuotedPrintableEncoder.h"

#include <algorithm>

#include "mime/EncoderTables.h"

namespace smtpclt::mime {

using platform::Stream;

namespace {

constexpr bool IsLineBreak(unsigned char b) { return b == '\n' || b == '\r'; }
constexpr bool IsBlank(unsigned char b) { return b == '\t' || b == ' '; }
constexpr bool IsLiteral(unsigned char b) { return b >= 0x21 && b <= 0x7E && b != '='; }

// Collects pieces into lines and makes the soft breaks; gathers the output in
// a small buffer so each byte costs no string growth check.
class QPWriter {
public:
    explicit QPWriter(std::string& out) : out_(out) {}
    ~QPWriter() { Flush(); }

    void Byte(unsigned char b) {
        if (IsLiteral(b)) {
            Piece1(b);
        } else if (IsLineBreak(b)) {
            // Hard line breaks count towards the line, as they always have here,
            // but never end it with a soft break.
            Room(1);
            buf_[len_++] = static_cast<char>(b);
            ++line_length_;
        } else {
            Escaped(b);
        }
    }
    // A TAB or space: escaped when a line break follows, since readers drop
    // blanks at a line's end.
    void Blank(unsigned char b, bool before_line_break) {
        if (before_line_break) {
            Escaped(b);
        } else {
            Piece1(b);
        }
    }
    void Flush() {
        out_.append(buf_, len_);
        len_ = 0;
    }

private:
    static constexpr std::size_t kBufSize = 4096;

    void Room(std::size_t n) {
        if (break_pending_) {
            // No CR LF after the last line: it comes only when another piece follows.
            if (len_ + 2 > kBufSize) Flush();
            buf_[len_++] = '\r';
            buf_[len_++] = '\n';
            break_pending_ = false;
        }
        if (len_ + n + 1 > kBufSize) Flush();  // + 1 for a soft break's "="
    }
    void Piece1(unsigned char b) {
        Room(1);
        buf_[len_++] = static_cast<char>(b);
        ++line_length_;
        CheckLength();
    }
    void Escaped(unsigned char b) {
        Room(3);
        buf_[len_++] = '=';
        buf_[len_++] = encoder_tables::kHexDigits[b >> 4];
        buf_[len_++] = encoder_tables::kHexDigits[b & 15];
        line_length_ += 3;
        CheckLength();
    }
    void CheckLength() {
        if (line_length_ > QuotedPrintableEncoder::kMaxLineLength) {
            buf_[len_++] = '=';
            line_length_ = 0;
            break_pending_ = true;
        }
    }

    std::string& out_;
    char buf_[kBufSize];
    std::size_t len_ = 0;
    std::size_t line_length_ = 0;
    bool break_pending_ = false;
};

}  // namespace

void QuotedPrintableEncoder::AppendFromStream(Stream& stream, std::int32_t byte_count, std::string& out) {
    const std::uint64_t n = static_cast<std::uint64_t>(BytesToEncode(stream, byte_count));
    QPWriter writer(out);
    unsigned char block[kBlockSize];
    std::uint64_t consumed = 0;
    // A blank that ended the previous block waits for the next block's first
    // byte, so a blank before a line break is escaped wherever the block ends.
    int pending_blank = -1;
    while (consumed < n) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, n - consumed));
        std::size_t got = ReadFully(stream, block, want);
        if (got == 0) break;
        consumed += got;
        const bool more = got == want && consumed < n;
        if (pending_blank >= 0) {
            writer.Blank(static_cast<unsigned char>(pending_blank), IsLineBreak(block[0]));
            pending_blank = -1;
        }
        for (std::size_t i = 0; i < got; ++i) {
            unsigned char b = block[i];
            if (!IsBlank(b)) {
                writer.Byte(b);
            } else if (i + 1 < got) {
                writer.Blank(b, IsLineBreak(block[i + 1]));
            } else if (more) {
                pending_blank = b;
            } else {
                writer.Blank(b, false);
            }
        }
        if (got < want) break;
    }
    if (pending_blank >= 0) writer.Blank(static_cast<unsigned char>(pending_blank), false);
}

}  // namespace smtpclt::mime
