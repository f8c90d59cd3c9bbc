// The part encoders: the exact lines of each layout, one Write per line, a
// file streamed from disk, and a source that shrinks while it is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "mime/MemoryReadStream.h"
#include "mime/PartEncoder.h"
#include "platform/FileStream.h"
#include "platform/support/ScratchDir.h"

namespace smtpclt::mime {

using platform::FileOpenError;
using platform::FileReadError;
using platform::FileStream;
using platform::ScratchDir;
using platform::Stream;
using platform::WriteTextFile;

namespace {

// Fills n bytes from a seeded generator, so equal arguments give equal bytes and every byte value
// can occur.
std::string Bytes(std::size_t n, std::uint32_t seed = 7) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Plain base64 written out here, so the encoder is checked against
// something it does not share code with.
std::string ReferenceBase64(const std::string& in) {
    // Each 3-byte group is packed into the 24 bits of v, with absent bytes counted as zero. Their
    // output characters become '=', so 1 byte gives 2 characters plus "==" and 2 bytes give 3
    // characters plus "=".
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += i + 1 < in.size() ? t[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? t[v & 63] : '=';
    }
    return out;
}

// The base64 lines of a file: 76 characters each, CR LF after each.
std::string ReferenceMIMEPart(const std::string& data) {
    const std::string b64 = ReferenceBase64(data);
    std::string out;
    // The last line may be shorter than 76 characters, and empty input yields no line at all.
    for (std::size_t i = 0; i < b64.size(); i += 76) out += b64.substr(i, 76) + "\r\n";
    return out;
}

// Remembers every Write as one piece.
class RecordingStream : public Stream {
public:
    std::vector<std::string> writes;
    std::size_t Read(void*, std::size_t) override { return 0; }
    // Each call is kept as its own piece so that line borders can be checked per Write.
    std::size_t Write(const void* buffer, std::size_t count) override {
        writes.emplace_back(static_cast<const char*>(buffer), count);
        return count;
    }
    std::int64_t Size() const override { return -1; }
    std::int64_t Position() const override { return -1; }
    std::string All() const {
        std::string s;
        for (const auto& w : writes) s += w;
        return s;
    }
};

// Each Write must be exactly one line, so a line-aware adapter downstream
// sees every line start.
void ExpectOneLinePerWrite(const RecordingStream& out) {
    // A write passes only if it ends in CR LF and its single LF is the final character.
    for (const auto& w : out.writes) {
        ASSERT_GE(w.size(), 2u);
        EXPECT_EQ(w.substr(w.size() - 2), "\r\n");
        EXPECT_EQ(w.find('\n'), w.size() - 1) << "more than one line in a write";
    }
}

// When out is given, the writes land there so the caller can inspect them; otherwise a local
// recorder is used. Either way the line rule is checked before the joined text is returned.
std::string Encode(PartEncoder& encoder, const std::string& data, RecordingStream* out = nullptr) {
    RecordingStream local;
    RecordingStream& target = out ? *out : local;
    MemoryReadStream source{std::string_view(data)};
    encoder.EncodePart(source, target);
    ExpectOneLinePerWrite(target);
    return target.All();
}

// 57 bytes make 76 characters plus CR LF, which is 78. 58 bytes give that line, then 1 byte as 2
// characters plus "==" and CR LF, which is 6 more. substr(80) skips the full line and the 2 data
// characters, leaving "==\r\n".
TEST(MessageEncoderMIME, LinesOf57BytesBecome76Characters) {
    MimePartEncoder encoder;
    EXPECT_EQ(Encode(encoder, ""), "");
    const std::string line57 = Encode(encoder, Bytes(57));
    EXPECT_EQ(line57.size(), 78u);
    const std::string two = Encode(encoder, Bytes(58));
    ASSERT_EQ(two.size(), 78u + 6u);
    EXPECT_EQ(two.substr(0, 78), line57);
    EXPECT_EQ(two.substr(80), "==\r\n");

    // These sizes sit around the 3-byte group and 57-byte line borders, each with its own seed.
    for (std::size_t n : {1u, 2u, 3u, 56u, 114u, 115u, 1000u}) {
        EXPECT_EQ(Encode(encoder, Bytes(n, n)), ReferenceMIMEPart(Bytes(n, n))) << n;
    }
}

// The sizes straddle one and two reads of kChunkSize. (n + 56) / 57 rounds n / 57 up, so for
// example 58 bytes need 2 writes. A line split at a chunk border would show up as an extra write.
TEST(MessageEncoderMIME, ChunkBordersDoNotShowInTheOutput) {
    MimePartEncoder encoder;
    const std::size_t c = PartEncoder::kChunkSize;
    for (std::size_t n : {c - 1, c, c + 1, 2 * c + 58}) {
        RecordingStream out;
        const std::string data = Bytes(n, static_cast<std::uint32_t>(n));
        EXPECT_EQ(Encode(encoder, data, &out), ReferenceMIMEPart(data)) << n;
        EXPECT_EQ(out.writes.size(), (n + 56) / 57);
    }
}

// Empty input still gives the begin line, a backquote line and the end line. The length character
// is 32 plus the line's byte count, so 45 bytes give 'M' followed by 60 characters. 46 bytes add a
// second data line of 1 byte, marked '!'.
TEST(MessageEncoderUU, LayoutAndLineLengths) {
    UuPartEncoder uue;
    uue.filename = "a.bin";
    EXPECT_EQ(Encode(uue, ""), "begin 660 a.bin\r\n`\r\nend\r\n");
    EXPECT_EQ(Encode(uue, "Cat"), "begin 660 a.bin\r\n#0V%T\r\n`\r\nend\r\n");

    RecordingStream out45;
    Encode(uue, Bytes(45), &out45);
    ASSERT_EQ(out45.writes.size(), 4u);
    EXPECT_EQ(out45.writes[1].size(), 1u + 60u + 2u);
    EXPECT_EQ(out45.writes[1][0], 'M');

    RecordingStream out46;
    Encode(uue, Bytes(46), &out46);
    ASSERT_EQ(out46.writes.size(), 5u);
    EXPECT_EQ(out46.writes[1], out45.writes[1]);
    EXPECT_EQ(out46.writes[2][0], '!');
    EXPECT_EQ(out46.writes[3], "`\r\n");
    EXPECT_EQ(out46.writes[4], "end\r\n");

    // A last line of 14 bytes begins with its length character "."; the
    // dot rule belongs to the connection stream, which sees it at a line start.
    RecordingStream out14;
    Encode(uue, Bytes(45 + 14), &out14);
    EXPECT_EQ(out14.writes[2][0], '.');
}

// The XX layout uses its own alphabet: '+' closes the data instead of a backquote, and 'h' and '-'
// mark 45 and 1 bytes. The filename goes out verbatim, space included. 91 bytes split as 45, 45
// and 1, giving begin, three data lines, the terminator and end, which is 6 writes.
TEST(MessageEncoderUU, PermissionAndXXAlphabet) {
    XxPartEncoder xxe;
    xxe.filename = "x y.txt";
    xxe.permission_code = 644;
    EXPECT_EQ(Encode(xxe, ""), "begin 644 x y.txt\r\n+\r\nend\r\n");
    EXPECT_EQ(Encode(xxe, "Cat"), "begin 644 x y.txt\r\n1Eq3o\r\n+\r\nend\r\n");
    RecordingStream out;
    Encode(xxe, Bytes(91), &out);
    ASSERT_EQ(out.writes.size(), 6u);
    EXPECT_EQ(out.writes[1][0], 'h');  // 45 bytes
    EXPECT_EQ(out.writes[3][0], '-');  // 1 byte
}

// A source that reports a size but stops delivering after `cut` bytes, or
// fails with a read error there, as a file shrinking or failing under the
// reader between two reads.
class ShrinkingStream : public Stream {
public:
    // kTruncate reports end of data at the cut by returning 0, while kFail throws a read error
    // there instead.
    enum class Mode { kTruncate, kFail };
    ShrinkingStream(const std::string& data, std::size_t cut, Mode mode)
        : data_(data), cut_(cut), mode_(mode) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        if (pos_ >= cut_) {
            if (mode_ == Mode::kFail) throw FileReadError("Cannot read file \"f\". Input/output error");
            return 0;
        }
        // Small pieces, so the cut falls between reads.
        const std::size_t n = std::min({count, cut_ - pos_, std::size_t{1000}});
        std::copy_n(data_.data() + pos_, n, static_cast<char*>(buffer));
        pos_ += n;
        return n;
    }
    std::size_t Write(const void*, std::size_t) override { return 0; }
    // The full length is reported even though only cut bytes arrive, so the encoder expects more
    // than it can read.
    std::int64_t Size() const override { return static_cast<std::int64_t>(data_.size()); }
    std::int64_t Position() const override { return static_cast<std::int64_t>(pos_); }

private:
    std::string data_;
    std::size_t cut_;
    Mode mode_;
    std::size_t pos_ = 0;
};

// EncodedSize must predict the output length from the byte count alone, without reading. The sizes
// cross the 3, 45 and 57 borders. A filename with a space and a non-default permission change the
// begin line, which the prediction must include.
TEST(MessageEncoders, EncodedSizeIsWhatEncodingWrites) {
    MimePartEncoder mime;
    UuPartEncoder uu;
    uu.filename = "report final.pdf";
    XxPartEncoder xx;
    xx.permission_code = 644;
    xx.filename = "x";
    PartEncoder* encoders[] = {&mime, &uu, &xx};
    for (std::size_t size : {0, 1, 2, 3, 44, 45, 46, 56, 57, 58, 114, 1000, 65835, 65836, 200001}) {
        for (PartEncoder* encoder : encoders)
            EXPECT_EQ(encoder->EncodedSize(static_cast<std::int64_t>(size)),
                      static_cast<std::int64_t>(Encode(*encoder, Bytes(size)).size()))
                << size;
    }
}

// A source that returns 0 before its reported size must raise AttachmentTruncatedError, giving the
// bytes actually read against Size. This holds for a cut at 0, mid-chunk, just past one chunk and
// one byte short.
TEST(MessageEncoders, ASourceThatEndsEarlyRaisesInsteadOfSendingShort) {
    MimePartEncoder mime;
    UuPartEncoder uue;
    XxPartEncoder xxe;
    PartEncoder* encoders[] = {&mime, &uue, &xxe};
    const std::size_t size = 3 * PartEncoder::kChunkSize;
    const std::string data = Bytes(size);
    for (PartEncoder* encoder : encoders) {
        for (std::size_t cut : {std::size_t{0}, std::size_t{100}, PartEncoder::kChunkSize + 5, size - 1}) {
            ShrinkingStream source(data, cut, ShrinkingStream::Mode::kTruncate);
            RecordingStream target;
            try {
                encoder->EncodePart(source, target);
                ADD_FAILURE() << "no exception for cut " << cut;
            } catch (const AttachmentTruncatedError& e) {
                EXPECT_EQ(e.Message(), "Attachment data ended early: " + std::to_string(cut) + " of " +
                                           std::to_string(size) + " bytes read");
            }
            // No "end" line: the layout is never completed.
            EXPECT_EQ(target.All().find("end\r\n"), std::string::npos);
        }
        // A read error is passed on as FileReadError rather than being turned into the truncation
        // error.
        ShrinkingStream failing(data, 5000, ShrinkingStream::Mode::kFail);
        RecordingStream target;
        EXPECT_THROW(encoder->EncodePart(failing, target), FileReadError);
    }
}

// Each test gets its own ScratchDir, and files are named through dir_.Path.
class MessageEncoderFile : public ::testing::Test {
protected:
    ScratchDir dir_;
};

// EncodeFileTo opens the path itself. A file over two chunks must still match the reference, with
// one line per write.
TEST_F(MessageEncoderFile, StreamsAFileFromDisk) {
    const std::size_t size = 2 * PartEncoder::kChunkSize + 12345;
    const std::string data = Bytes(size, 3);
    const std::string path = dir_.Path("big.bin");
    WriteTextFile(path, data);
    MimePartEncoder encoder;
    RecordingStream out;
    encoder.EncodeFileTo(path, out);
    EXPECT_EQ(out.All(), ReferenceMIMEPart(data));
    ExpectOneLinePerWrite(out);
}

// An empty name gives the directory itself, so both a missing file and a directory are checked.
// Each raises FileOpenError with the system reason. Nothing is written, not even the begin line,
// so the open happens before any output.
TEST_F(MessageEncoderFile, AFileThatCannotBeOpenedWritesNothing) {
    UuPartEncoder encoder;
    encoder.filename = "missing.bin";
    const std::pair<std::string, std::string> cases[] = {
        {dir_.Path("missing.bin"), "No such file or directory"},
        {dir_.Path(""), "Is a directory"},
    };
    for (const auto& [path, reason] : cases) {
        RecordingStream out;
        try {
            encoder.EncodeFileTo(path, out);
            ADD_FAILURE() << "no exception";
        } catch (const FileOpenError& e) {
            EXPECT_EQ(e.Message(), "Cannot open file \"" + path + "\". " + reason);
        }
        EXPECT_TRUE(out.writes.empty());
    }
}

// The file itself shrinks between two reads of the encoder.
class TruncatingFileStream : public Stream {
public:
    // The first Read returns data read before the file is cut to new_size on disk. Later reads see
    // the shorter file.
    TruncatingFileStream(const std::string& path, std::int64_t new_size)
        : file_(path), path_(path), new_size_(new_size) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        const std::size_t n = file_.Read(buffer, count);
        if (!truncated_) {
            std::filesystem::resize_file(path_, static_cast<std::uintmax_t>(new_size_));
            truncated_ = true;
        }
        return n;
    }
    std::size_t Write(const void*, std::size_t) override { return 0; }
    std::int64_t Size() const override { return file_.Size(); }
    std::int64_t Position() const override { return file_.Position(); }

private:
    FileStream file_;
    std::string path_;
    std::int64_t new_size_;
    bool truncated_ = false;
};

// The file holds three chunks and is cut to one chunk plus 1000 bytes after the first read, so the
// encoder must stop with AttachmentTruncatedError. The expected size, kChunkSize / 57 lines of 78
// characters, means a partial line left over from the first chunk is not written before the error.
TEST_F(MessageEncoderFile, AFileTruncatedWhileBeingSentRaises) {
    const std::size_t size = 3 * PartEncoder::kChunkSize;
    const std::string path = dir_.Path("shrinks.bin");
    WriteTextFile(path, Bytes(size));
    const std::int64_t new_size = PartEncoder::kChunkSize + 1000;
    TruncatingFileStream source(path, new_size);
    MimePartEncoder encoder;
    RecordingStream out;
    EXPECT_THROW(encoder.EncodePart(source, out), AttachmentTruncatedError);
    // Only whole chunks read before the cut went out.
    EXPECT_EQ(out.All().size(), PartEncoder::kChunkSize / 57 * 78);
}

}  // namespace

}  // namespace smtpclt::mime
