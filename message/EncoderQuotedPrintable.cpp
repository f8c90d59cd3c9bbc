#include "message/EncoderQuotedPrintable.h"

#include <algorithm>

#include "message/EncoderTables.h"

namespace {

constexpr bool IsLineBreak(unsigned char b) { return b == '\n' || b == '\r'; }
constexpr bool IsBlank(unsigned char b) { return b == '\t' || b == ' '; }
constexpr bool IsLiteral(unsigned char b) { return b >= 0x21 && b <= 0x7E && b != '='; }

// Collects pieces into lines and makes the soft breaks; gathers the output in
// a small buffer so each byte costs no string growth check.
class QPWriter {
public:
    explicit QPWriter(std::string& out) : FOut(out) {}
    ~QPWriter() { Flush(); }

    void Byte(unsigned char b) {
        if (IsLiteral(b)) {
            Piece1(b);
        } else if (IsLineBreak(b)) {
            // Hard line breaks count towards the line, as they always have here,
            // but never end it with a soft break.
            Room(1);
            FBuf[FLen++] = static_cast<char>(b);
            ++FLineLength;
        } else {
            Escaped(b);
        }
    }
    // A TAB or space: escaped when a line break follows, since readers drop
    // blanks at a line's end.
    void Blank(unsigned char b, bool beforeLineBreak) {
        if (beforeLineBreak) {
            Escaped(b);
        } else {
            Piece1(b);
        }
    }
    void Flush() {
        FOut.append(FBuf, FLen);
        FLen = 0;
    }

private:
    static constexpr std::size_t kBufSize = 4096;

    void Room(std::size_t n) {
        if (FBreakPending) {
            // No CR LF after the last line: it comes only when another piece follows.
            if (FLen + 2 > kBufSize) Flush();
            FBuf[FLen++] = '\r';
            FBuf[FLen++] = '\n';
            FBreakPending = false;
        }
        if (FLen + n + 1 > kBufSize) Flush();  // + 1 for a soft break's "="
    }
    void Piece1(unsigned char b) {
        Room(1);
        FBuf[FLen++] = static_cast<char>(b);
        ++FLineLength;
        CheckLength();
    }
    void Escaped(unsigned char b) {
        Room(3);
        FBuf[FLen++] = '=';
        FBuf[FLen++] = encoder_tables::kHexDigits[b >> 4];
        FBuf[FLen++] = encoder_tables::kHexDigits[b & 15];
        FLineLength += 3;
        CheckLength();
    }
    void CheckLength() {
        if (FLineLength > TIdEncoderQuotedPrintable::MaxLineLength) {
            FBuf[FLen++] = '=';
            FLineLength = 0;
            FBreakPending = true;
        }
    }

    std::string& FOut;
    char FBuf[kBufSize];
    std::size_t FLen = 0;
    std::size_t FLineLength = 0;
    bool FBreakPending = false;
};

}  // namespace

void TIdEncoderQuotedPrintable::AppendFromStream(TStream& stream, std::int32_t byteCount, std::string& out) {
    const std::uint64_t n = static_cast<std::uint64_t>(BytesToEncode(stream, byteCount));
    QPWriter writer(out);
    unsigned char block[BlockSize];
    std::uint64_t consumed = 0;
    // A blank that ended the previous block waits for the next block's first
    // byte, so a blank before a line break is escaped wherever the block ends.
    int pendingBlank = -1;
    while (consumed < n) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(BlockSize, n - consumed));
        std::size_t got = ReadFully(stream, block, want);
        if (got == 0) break;
        consumed += got;
        const bool more = got == want && consumed < n;
        if (pendingBlank >= 0) {
            writer.Blank(static_cast<unsigned char>(pendingBlank), IsLineBreak(block[0]));
            pendingBlank = -1;
        }
        for (std::size_t i = 0; i < got; ++i) {
            unsigned char b = block[i];
            if (!IsBlank(b)) {
                writer.Byte(b);
            } else if (i + 1 < got) {
                writer.Blank(b, IsLineBreak(block[i + 1]));
            } else if (more) {
                pendingBlank = b;
            } else {
                writer.Blank(b, false);
            }
        }
        if (got < want) break;
    }
    if (pendingBlank >= 0) writer.Blank(static_cast<unsigned char>(pendingBlank), false);
}
