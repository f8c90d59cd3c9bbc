/*
 * Tests of the text encoders and of MemoryReadStream. Base64Encoder, UuEncoder and XxEncoder share
 * the Encoder3to4 mapping of 3 bytes to 4 table characters, and QuotedPrintableEncoder escapes
 * bytes as =XX and breaks long lines. Every encoder is driven either by EncodeFromStream with a
 * byte count, which advances the stream, or by whole-text helpers whose results the tests compare.
 * Local decoders undo each encoding independently, so round trips check the output. ChunkedStream
 * stands in for streams that deliver short reads, cannot tell their size, or announce more bytes
 * than they hold.
 */
#include "mime/Encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "mime/Base64Encoder.h"
#include "mime/MemoryReadStream.h"
#include "mime/QuotedPrintableEncoder.h"
#include "mime/UuEncoder.h"
#include "platform/Error.h"

namespace smtpclt::mime {

using platform::Stream;

namespace {

// The seeded mt19937 makes the bytes deterministic: the same n and seed always give the same
// string. The short-stream test relies on this when it builds Bytes(50) twice and expects equal
// data.
std::string Bytes(std::size_t n, std::uint32_t seed = 1) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

std::string Rep(std::size_t n, char c) { return std::string(n, c); }

// Hands out its bytes in pieces of at most `step`, and can cut the data short
// of the size it announces (a file shrinking under the reader).
class ChunkedStream : public Stream {
public:
    // When announced is -2, the stream reports the real data size. A value of -1 is passed on as
    // "size unknown", and any other value is announced even when it differs from the data actually
    // held.
    ChunkedStream(std::string data, std::size_t step, std::int64_t announced = -2)
        : data_(std::move(data)),
          step_(step),
          announced_(announced == -2 ? static_cast<std::int64_t>(data_.size()) : announced) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        // Each read is capped by the caller's count, the step and the bytes left, so 0 comes back
        // only at the end of the data or when count is 0.
        std::size_t n = std::min({count, step_, data_.size() - pos_});
        std::copy_n(data_.data() + pos_, n, static_cast<char*>(buffer));
        pos_ += n;
        return n;
    }
    std::size_t Write(const void*, std::size_t) override { return 0; }
    std::int64_t Size() const override { return announced_; }
    // A stream that cannot tell its size reports -1 for its position as well, so encoders cannot
    // learn their progress from Position() here.
    std::int64_t Position() const override { return announced_ < 0 ? -1 : static_cast<std::int64_t>(pos_); }
    // Consumed gives the true number of bytes handed out, even while Position() says -1, so tests
    // can check that no more than the requested count was read.
    std::size_t Consumed() const { return pos_; }

private:
    std::string data_;
    std::size_t step_;
    std::int64_t announced_;
    std::size_t pos_ = 0;
};

// Reverses the 3-to-4 mapping for any 64-character table; fill characters end a group.
std::string Decode3to4(const std::string& text, const std::string& table, char fill) {
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == fill) break;
        auto k = table.find(c);
        EXPECT_NE(k, std::string::npos) << "character outside the table: " << int(c);
        acc = (acc << 6) | static_cast<unsigned>(k);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// The table index of the first character is the line's byte count, so '!' (index 1) means one
// byte. The body is decoded in groups of 4 characters to 3 bytes and then cut to that count. This
// drops the bytes that come from UU fill characters, which are table entries ('`' is index 0).
std::string DecodeUULine(const std::string& line, const Encoder3to4& enc) {
    auto count = enc.CodingTable().find(line[0]);
    std::string body = line.substr(1);
    // Fill characters of UU are table entries too: decode whole groups, then cut.
    std::string out;
    for (std::size_t i = 0; i + 4 <= body.size(); i += 4) {
        unsigned v = 0;
        for (int j = 0; j < 4; ++j) v = (v << 6) | static_cast<unsigned>(enc.CodingTable().find(body[i + j]));
        out.push_back(static_cast<char>(v >> 16));
        out.push_back(static_cast<char>((v >> 8) & 0xFF));
        out.push_back(static_cast<char>(v & 0xFF));
    }
    out.resize(count);
    return out;
}

// Soft breaks vanish, =XX becomes its byte, everything else stays.
std::string DecodeQP(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            out.push_back(text[i]);
        } else if (text.compare(i, 3, "=\r\n") == 0) {
            i += 2;
        } else if (i + 1 == text.size()) {
            // An '=' that is the last character is a soft break with no line end after it, as in
            // the output for exactly 72 letters.
            break;  // a soft break ending the result
        } else {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        }
    }
    return out;
}

}  // namespace

// Write is refused and returns 0. Reads stop at the end of the text, and the source string is
// unchanged afterwards.
TEST(ReadMemoryStream, ReadsTheTextAndStoresNothing) {
    std::string text = "hello";
    MemoryReadStream s(text);
    EXPECT_EQ(s.Size(), 5);
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(s.Write("xyz", 3), 0u);
    char buf[8] = {};
    EXPECT_EQ(s.Read(buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "hel");
    EXPECT_EQ(s.Read(buf, 8), 2u);
    EXPECT_EQ(std::string(buf, 2), "lo");
    EXPECT_EQ(s.Read(buf, 8), 0u);
    EXPECT_EQ(s.Remaining(), 0);
    EXPECT_EQ(text, "hello");
}

TEST(Encoder3to4, AlphabetsAndFillCharacters) {
    Base64Encoder mime;
    UuEncoder uue;
    XxEncoder xxe;
    EXPECT_EQ(mime.CodingTable(), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    EXPECT_EQ(mime.fill_char, '=');
    // The UU table is '`' followed by 0x21 to 0x5F. '`' stands for the value 0 and is also the
    // fill character. In the same way, the XX fill '+' is the first entry of its table.
    std::string uu = "`";
    for (int c = 0x21; c <= 0x5F; ++c) uu.push_back(static_cast<char>(c));
    EXPECT_EQ(uue.CodingTable(), uu);
    EXPECT_EQ(uue.fill_char, '`');
    EXPECT_EQ(xxe.CodingTable(), "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(xxe.fill_char, '+');
}

TEST(EncoderMIME, WholeTextVectors) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"M", "TQ=="},
        {"Ma", "TWE="},
        {"Man", "TWFu"},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\0\0", 3), "AAAA"},
        {"\xFF\xFF\xFF", "////"},
        {"\xFB\xEF", "++8="},
        {"user@example.com", "dXNlckBleGFtcGxlLmNvbQ=="},
    };
    for (const auto& c : cases) {
        // EncodeWholeText on an instance and EncodeTextByClass on the type must give the same text
        // for every vector.
        EXPECT_EQ(Base64Encoder().EncodeWholeText(c.in), c.out) << c.in;
        EXPECT_EQ(EncodeTextByClass<Base64Encoder>(c.in), c.out) << c.in;
    }
}

TEST(EncoderMIME, LinesOf57BytesAdvanceTheStream) {
    std::string data = Bytes(100);
    MemoryReadStream s(data);
    Base64Encoder enc;
    // 57 bytes are 19 whole groups, so 76 characters with no fill. That leaves 43 bytes, or 14
    // groups and 1 byte, so the next call gives 15 groups = 60 characters ending in "==". Because
    // 57 is a multiple of 3, the lines joined together equal the whole-text encoding.
    std::string first = enc.EncodeFromStream(s, 57);
    EXPECT_EQ(first.size(), 76u);
    EXPECT_EQ(s.Position(), 57);
    std::string second = enc.EncodeFromStream(s, 57);
    EXPECT_EQ(second.size(), 60u);
    EXPECT_EQ(second.substr(58), "==");
    EXPECT_EQ(s.Position(), 100);
    EXPECT_EQ(enc.EncodeFromStream(s, 57), "");
    EXPECT_EQ(first + second, enc.EncodeWholeText(data));
    EXPECT_EQ(Decode3to4(first + second, enc.CodingTable(), '='), data);
}

TEST(Encoder3to4, UnevenByteCountRaisesBeforeReading) {
    std::string data = Bytes(100);
    Base64Encoder mime;
    UuEncoder uue;
    XxEncoder xxe;
    Encoder3to4* encoders[] = {&mime, &uue, &xxe};
    for (Encoder3to4* enc : encoders) {
        // 56, 1 and 44 are not multiples of 3, and -1 is refused as well. Each is rejected before
        // any byte is read, so the position stays 0. The empty stream with 56 shows that the check
        // is on the count, not on the data.
        for (std::int32_t count : {56, 1, 44, -1}) {
            MemoryReadStream s(data);
            try {
                enc->EncodeFromStream(s, count);
                ADD_FAILURE() << "no error for " << count;
            } catch (const Error& e) {
                EXPECT_EQ(e.Message(), "Uneven size in Encode.");
            }
            EXPECT_EQ(s.Position(), 0);
        }
        std::string empty;
        MemoryReadStream none(empty);
        EXPECT_THROW(enc->EncodeFromStream(none, 56), Error);
    }
}

TEST(EncoderUUE, LinesAndVectors) {
    struct Case {
        const char* name;
        std::string in, uu, xx;
    };
    // The first character is the byte count: '#' = 3, '!' = 1, '"' = 2 and '`' = 0. For "A", the
    // body "00``" decodes to 3 bytes that are cut back to 1.
    const Case cases[] = {
        {"Cat", "Cat", "#0V%T", "1Eq3o"},
        {"one byte", "A", "!00``", "-EE++"},
        {"empty", "", "`", "+"},
        {"two bytes", "Ca", "\"0V$`", "0Eq2+"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UuEncoder().EncodeWholeText(c.in), c.uu) << c.name;
        EXPECT_EQ(EncodeTextByClass<XxEncoder>(c.in), c.xx) << c.name;
    }

    std::string data = Bytes(50);
    MemoryReadStream s(data);
    UuEncoder uue;
    std::string line = uue.EncodeFromStream(s, 45);
    // A 45-byte line has the length character 'M' (0x20 + 45) and 15 groups, so 1 + 60 = 61
    // characters. The remaining 5 bytes give '%', 2 groups and 9 characters.
    EXPECT_EQ(line.size(), 61u);
    EXPECT_EQ(line[0], 'M');
    EXPECT_EQ(DecodeUULine(line, uue), data.substr(0, 45));
    std::string rest = uue.EncodeFromStream(s, 45);
    EXPECT_EQ(rest.size(), 9u);
    EXPECT_EQ(rest[0], '%');
    EXPECT_EQ(DecodeUULine(rest, uue), data.substr(45));

    MemoryReadStream x(data);
    XxEncoder xxe;
    std::string xline = xxe.EncodeFromStream(x, 45);
    // In the XX table, index 45 is 'h': '+' and '-' come first, then 10 digits, 26 capitals, and
    // 'h' is the eighth lower-case letter.
    EXPECT_EQ(xline[0], 'h');
    EXPECT_EQ(xline.size(), 61u);
    EXPECT_EQ(DecodeUULine(xline, xxe), data.substr(0, 45));
}

// With kAllBytes and 64 bytes in the stream, the request is refused before reading, because one UU
// line cannot hold more than 63 bytes.
TEST(EncoderUUE, MoreThan63BytesInOneLineIsRefusedBeforeReading) {
    std::string data = Bytes(64);
    MemoryReadStream s(data);
    try {
        UuEncoder().EncodeFromStream(s, Encoder::kAllBytes);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.Message(), "Too many bytes for one line in Encode.");
    }
    EXPECT_EQ(s.Position(), 0);
    EXPECT_THROW(XxEncoder().EncodeWholeText(data), Error);
    // 63 is the longest line the length character can tell.
    std::string line = UuEncoder().EncodeWholeText(data.substr(0, 63));
    // '_' (0x5F) is table index 63. 63 bytes are 21 groups, so 1 + 84 = 85 characters.
    EXPECT_EQ(line[0], '_');
    EXPECT_EQ(line.size(), 85u);
}

TEST(Encoder3to4, FillCharCanBeChanged) {
    Base64Encoder enc;
    // fill_char is a public field, and a change takes effect on the next encoding.
    enc.fill_char = '*';
    EXPECT_EQ(enc.EncodeWholeText("M"), "TQ**");
}

TEST(Encoder3to4, RoundTripOfEverySizeAndByte) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    Base64Encoder mime;
    UuEncoder uue;
    XxEncoder xxe;
    // Every size from 0 to 200 is tried, with a different seed for each, so every remainder modulo
    // 3 and modulo 45 comes up. UU and XX are decoded one 45-byte line at a time until the stream
    // is empty.
    for (std::size_t n = 0; n <= 200; ++n) {
        std::string data = Bytes(n, static_cast<std::uint32_t>(n + 7));
        EXPECT_EQ(Decode3to4(mime.EncodeWholeText(data), mime.CodingTable(), '='), data) << n;
        for (Encoder3to4* enc : {static_cast<Encoder3to4*>(&uue), static_cast<Encoder3to4*>(&xxe)}) {
            MemoryReadStream s(data);
            std::string decoded;
            while (s.Remaining() > 0) decoded += DecodeUULine(enc->EncodeFromStream(s, 45), *enc);
            EXPECT_EQ(decoded, data) << n;
        }
    }
    EXPECT_EQ(Decode3to4(mime.EncodeWholeText(all), mime.CodingTable(), '='), all);
}

TEST(Encoder3to4, StreamsThatReadInPiecesOrCannotTellTheirSize) {
    std::string data = Bytes(40000, 3);
    Base64Encoder enc;
    const std::string expected = enc.EncodeWholeText(data);
    // The steps run from one byte per read up to a single read that holds everything. Each is
    // tried with a known size and with an unknown size. For a 57-byte line from a stream of
    // unknown size, exactly 57 bytes must be consumed and the first 76 characters returned.
    for (std::size_t step : {1u, 2u, 7u, 4096u, 100000u}) {
        ChunkedStream known(data, step);
        EXPECT_EQ(enc.EncodeFromStream(known, Encoder::kAllBytes), expected) << step;
        ChunkedStream unknown(data, step, -1);
        EXPECT_EQ(enc.EncodeFromStream(unknown, Encoder::kAllBytes), expected) << step;
        ChunkedStream line(data, step, -1);
        EXPECT_EQ(enc.EncodeFromStream(line, 57), expected.substr(0, 76)) << step;
        EXPECT_EQ(line.Consumed(), 57u);
    }
}

TEST(Encoder3to4, AStreamShorterThanItsSizeGivesOnlyWhatWasRead) {
    // Announces 100 bytes, holds 50: the result covers the 50 and no stale characters.
    ChunkedStream s(Bytes(50), 8, 100);
    Base64Encoder enc;
    std::string out = enc.EncodeFromStream(s, 57);
    EXPECT_EQ(out, enc.EncodeWholeText(Bytes(50)));
    UuEncoder uue;
    ChunkedStream u(Bytes(20), 8, 100);
    std::string line = uue.EncodeFromStream(u, 45);
    // The UU length character reflects the 20 bytes actually read, not the 45 requested.
    EXPECT_EQ(line[0], uue.CodingTable()[20]);
    EXPECT_EQ(line, uue.EncodeWholeText(Bytes(20)));
}

TEST(EncoderMIME, AppendFromStreamKeepsWhatIsThere) {
    std::string data = "foobar";
    MemoryReadStream s(data);
    std::string out = "x:";
    // AppendFromStream adds to the existing text, and the second call continues from where the
    // first left the stream.
    Base64Encoder().AppendFromStream(s, 3, out);
    Base64Encoder().AppendFromStream(s, 3, out);
    EXPECT_EQ(out, "x:Zm9vYmFy");
}

TEST(EncoderQuotedPrintable, Pieces) {
    struct Case {
        const char* name;
        std::string in, out;
    };
    // A blank or TAB is encoded only when a CR or LF follows it. At the very end of the text it
    // stays bare. Lines are cut with "=\r\n" after 72 characters, and CR LF counts toward that
    // length: 40 + 2 + 30 = 72 in the last case. Each result must also decode back to its input.
    const Case cases[] = {
        {"equals", "a=b", "a=3Db"},
        {"high byte", "caf\xE9", "caf=E9"},
        {"blank before CR LF", "end \r\n", "end=20\r\n"},
        {"TAB before LF", "a\t\nb", "a=09\nb"},
        {"blank before bare CR", "a \rb", "a=20\rb"},
        {"blank at the very end", "end ", "end "},
        {"TAB then letter", "\tx", "\tx"},
        {"controls and DEL", std::string("\0\x08\x0B\x0C\x0E\x1F\x7F\xFF", 8), "=00=08=0B=0C=0E=1F=7F=FF"},
        {"printable kept", "!\"#<>~ ?", "!\"#<>~ ?"},
        {"bare line ends kept", "a\nb\rc\r\n", "a\nb\rc\r\n"},
        {"empty", "", ""},
        {"100 letters", Rep(100, 'a'), Rep(72, 'a') + "=\r\n" + Rep(28, 'a')},
        {"72 letters", Rep(72, 'a'), Rep(72, 'a') + "="},
        {"71 letters", Rep(71, 'a'), Rep(71, 'a')},
        {"71 letters CR LF", Rep(71, 'a') + "\r\n", Rep(71, 'a') + "\r\n"},
        {"72 letters CR LF", Rep(72, 'a') + "\r\n", Rep(72, 'a') + "=\r\n\r\n"},
        {"escape passes 71", Rep(70, 'a') + "\xE9" + "b", Rep(70, 'a') + "=E9=\r\nb"},
        {"144 letters", Rep(144, 'a'), Rep(72, 'a') + "=\r\n" + Rep(72, 'a') + "="},
        // Hard line breaks count towards the line until a soft break.
        {"counting goes on past CR LF", Rep(40, 'a') + "\r\n" + Rep(40, 'b'),
         Rep(40, 'a') + "\r\n" + Rep(30, 'b') + "=\r\n" + Rep(10, 'b')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QuotedPrintableEncoder().EncodeWholeText(c.in), c.out) << c.name;
        EXPECT_EQ(DecodeQP(c.out), c.in) << c.name;
    }
}

TEST(EncoderQuotedPrintable, ByteCountLimitsTheInput) {
    std::string data = "abc def";
    MemoryReadStream s(data);
    QuotedPrintableEncoder enc;
    // With a count of 4 the result ends at the blank. The blank stays bare because no line break
    // follows within that result, and the next call resumes at position 4.
    EXPECT_EQ(enc.EncodeFromStream(s, 4), "abc ");
    EXPECT_EQ(s.Position(), 4);
    EXPECT_EQ(enc.EncodeFromStream(s, 100), "def");
    EXPECT_EQ(enc.EncodeFromStream(s, 100), "");
}

TEST(EncoderQuotedPrintable, BlankBeforeALineBreakAcrossABlockEnd) {
    // The blank is the last byte of the first 8192-byte block; readers would drop it
    // if it went out bare before the line break.
    for (char blank : {' ', '\t'}) {
        // 8191 'x' and the blank fill the first 8192-byte block exactly, so the CR LF that makes
        // the blank need encoding arrives only in the next block. The last 8 characters of the
        // output must be the escaped blank, then CR LF and "end".
        std::string data = Rep(8191, 'x') + blank + "\r\nend";
        std::string out = QuotedPrintableEncoder().EncodeWholeText(data);
        EXPECT_EQ(DecodeQP(out), data);
        EXPECT_EQ(out.substr(out.size() - 8), blank == ' ' ? "=20\r\nend" : "=09\r\nend");
    }
}

TEST(EncoderQuotedPrintable, LongInputsAcrossBlocksRoundTrip) {
    std::mt19937 rng(5);
    const char alphabet[] = {'a', ' ', '\t', '\r', '\n', '=', '.', '\xE9', '\0'};
    std::string data;
    // The alphabet mixes blanks, TABs, bare CR and LF, '=', a high byte and NUL, so every escaping
    // rule occurs many times across block ends.
    for (int i = 0; i < 30000; ++i) data.push_back(alphabet[rng() % sizeof alphabet]);
    QuotedPrintableEncoder enc;
    std::string out = enc.EncodeWholeText(data);
    EXPECT_EQ(DecodeQP(out), data);
    ChunkedStream pieces(data, 3);
    // Reads of 3 bytes, and unsized reads of 5000 bytes, must give exactly the whole-text result.
    EXPECT_EQ(enc.EncodeFromStream(pieces, Encoder::kAllBytes), out);
    ChunkedStream unsized(data, 5000, -1);
    EXPECT_EQ(enc.EncodeFromStream(unsized, Encoder::kAllBytes), out);

    std::size_t line_start = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\r' || out[i] == '\n') {
            // No line holds more than 75 characters before its line end, and no line end directly
            // follows a blank or TAB.
            EXPECT_LE(i - line_start, 75u);
            if (i > 0) {
                EXPECT_TRUE(out[i - 1] != ' ' && out[i - 1] != '\t') << "blank before a line end at " << i;
            }
            line_start = i + 1;
        }
    }
}

}  // namespace smtpclt::mime
