// DATA as it leaves the session: line ends made CR LF and the dot rule,
// whatever the text holds and however it is cut into pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/Message.h"
#include "mime/MessageParts.h"
#include "mime/MessageWriter.h"
#include "platform/ByteSink.h"
#include "platform/TimeZone.h"
#include "platform/support/ScratchDir.h"
#include "smtp/DataSink.h"
#include "smtp/DataTransparency.h"

namespace smtpclt::smtp {

using mime::Message;
using mime::MessageWriter;
using mime::TextPart;
using platform::StringSink;

using namespace std::string_literals;

namespace {

// True when every CR is followed by LF and every LF preceded by CR.
bool OnlyCRLF(const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n')) return false;
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) return false;
    }
    return true;
}

// One text written as a data line: the text and CR LF, from a line start.
std::string Line(const std::string& text) {
    StringSink wire;
    DataSink data(wire);
    data.Write(text);
    data.Write("\r\n");
    data.Finish();
    return wire.text();
}

struct LineCase {
    std::string text;
    std::string wire;
};

TEST(DataTransparency, OneTextBecomesDataLines) {
    const std::vector<LineCase> cases = {
        {"", "\r\n"},
        {"plain", "plain\r\n"},
        {".", "..\r\n"},
        {"..", "...\r\n"},
        {".a", "..a\r\n"},
        {"a.b", "a.b\r\n"},
        {"a\r\n.\r\nb", "a\r\n..\r\nb\r\n"},
        {"a\n.\nb", "a\r\n..\r\nb\r\n"},
        {"a\r.\r\nb", "a\r\n..\r\nb\r\n"},
        {"a\r\r\n.", "a\r\n\r\n..\r\n"},
        {"a\n\r.", "a\r\n\r\n..\r\n"},  // LF then CR: two line ends
        {"\n", "\r\n\r\n"},
        {"a\r", "a\r\n\r\n"},
        {"\r\n.\r\n", "\r\n..\r\n\r\n"},
        {"x\0.y"s, "x\0.y\r\n"s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Line(c.text), c.wire) << "text: " << c.text;
        EXPECT_TRUE(OnlyCRLF(Line(c.text)));
    }
}

TEST(DataTransparency, SameBytesWhereverThePiecesAreCut) {
    const std::string input = ".a\r\n.b\r.c\n\r\n.\r\r.\n\n..x\r";
    DataTransparency whole;
    std::string expected;
    whole.Put(input, expected);
    whole.Finish(expected);
    EXPECT_EQ(expected, "..a\r\n..b\r\n..c\r\n\r\n..\r\n\r\n..\r\n\r\n...x\r\n");
    for (std::size_t cut1 = 0; cut1 <= input.size(); ++cut1) {
        for (std::size_t cut2 = cut1; cut2 <= input.size(); ++cut2) {
            DataTransparency t;
            std::string out;
            t.Put(input.substr(0, cut1), out);
            t.Put(input.substr(cut1, cut2 - cut1), out);
            t.Put(input.substr(cut2), out);
            t.Finish(out);
            ASSERT_EQ(out, expected) << "cuts " << cut1 << ", " << cut2;
        }
    }
}

TEST(DataTransparency, FinishEndsAnOpenLineOnly) {
    DataTransparency t;
    std::string out;
    t.Finish(out);
    EXPECT_EQ(out, "");
    t.Put("abc", out);
    EXPECT_FALSE(t.AtLineStart());
    t.Finish(out);
    EXPECT_EQ(out, "abc\r\n");
    t.Put(".x\r\n", out);
    t.Finish(out);
    EXPECT_EQ(out, "abc\r\n..x\r\n");
}

// The sink the session writes the message into: the same rules, applied to
// what the writer hands it in pieces; Finish ends an open line.
TEST(DataSink, AppliesTheRulesAcrossWrites) {
    StringSink wire;
    DataSink data(wire);
    // A UU line of 14 bytes begins with "."; the encoders write one line per call.
    for (const char* piece : {"begin 660 f\r\n", ".<&5S=&EN9R!F:6QE\r", "\n", "`", "\r\nend"})
        data.Write(piece);
    data.Finish();
    EXPECT_EQ(wire.text(), "begin 660 f\r\n..<&5S=&EN9R!F:6QE\r\n`\r\nend\r\n");
    EXPECT_TRUE(OnlyCRLF(wire.text()));
}

// The writer hands over single lines; they go on in writes of the gather
// size, not one per line, and Finish hands over the rest.
TEST(DataSink, GathersLinesIntoLargeWrites) {
    struct CountingSink : platform::ByteSink {
        std::vector<std::size_t> sizes;
        std::string text;
        void Write(std::string_view bytes) override {
            sizes.push_back(bytes.size());
            text.append(bytes);
        }
    } target;
    DataSink data(target, 1000);
    const std::string line = std::string(76, 'A') + "\r\n";
    for (int i = 0; i < 100; ++i) data.Write(line);
    EXPECT_EQ(target.text.size() % line.size(), 0u) << "only whole gathers go on before Finish";
    EXPECT_LT(target.sizes.size(), 10u);
    for (std::size_t size : target.sizes) EXPECT_GE(size, 1000u);
    data.Finish();
    EXPECT_EQ(target.text.size(), 100 * line.size());
}

// What follows DATA for whole messages: every line end a body entry holds
// becomes CR LF and every line starting with "." gets another, in the body,
// in quoted-printable text parts and in raw headers alike.
TEST(DataSink, MessagesCannotEndTheDataEarly) {
    const std::string trailer =
        "Date: Sat, 1 Jun 2024 12:00:00 +0000\r\nX-Priority: 3\r\nX-Library: smtpclt 1.0\r\n\r\n";
    struct Case {
        std::string entry;
        std::string wire;
    };
    const std::vector<Case> cases = {
        {".", "..\r\n"},
        {"one\r\n.\r\nthree", "one\r\n..\r\nthree\r\n"},
        {"a\n.\nb", "a\r\n..\r\nb\r\n"},
        {"a\r.\r\nb", "a\r\n..\r\nb\r\n"},
        {"end\r\n", "end\r\n\r\n"},
        {"\r\n.\r\nQUIT", "\r\n..\r\nQUIT\r\n"},
    };
    const platform::FixedTimeZone utc({platform::TimeZoneId::kUnknown, 0, 0, 0});
    for (const auto& c : cases) {
        Message m;
        m.date = platform::EncodeDateTime(2024, 6, 1, 12, 0, 0);
        m.time_zone = &utc;
        m.body.push_back(c.entry);
        StringSink wire;
        DataSink data(wire);
        MessageWriter().Write(m, data);
        data.Finish();
        EXPECT_EQ(wire.text(), trailer + c.wire) << c.entry;
        EXPECT_TRUE(OnlyCRLF(wire.text()));
    }

    // A quoted-printable soft break that leaves "." at a line start, and a header line opening with one.
    Message m;
    m.parts.Add<TextPart>(std::vector<std::string>{"a\n.\rb", std::string(72, 'x') + ".y"});
    StringSink wire;
    DataSink data(wire);
    MessageWriter().Write(m, data);
    data.Finish();
    EXPECT_NE(wire.text().find("a\r\n..\r\nb\r\n" + std::string(72, 'x') + "=\r\n..y\r\n"),
              std::string::npos);
    Message odd;
    odd.added_fields.push_back({".Odd", "header"});
    odd.body.push_back("line\n.");
    StringSink odd_wire;
    DataSink odd_data(odd_wire);
    MessageWriter().Write(odd, odd_data);
    odd_data.Finish();
    EXPECT_NE(odd_wire.text().find("\r\n..Odd: header\r\n\r\nline\r\n..\r\n"), std::string::npos)
        << odd_wire.text();
}

}  // namespace

}  // namespace smtpclt::smtp

// SIZE of a prepared message: what DataSink writes, less the dots it adds.
namespace smtpclt::smtp {

TEST(DataSink, SizeAfterCountsTheNormalisedLines) {
    const std::string cases[] = {
        "",         "a",         "a\n", "a\r\n", "a\rb",           "a\r\n\r\nb\n",
        "\n\n\r\r", ".dot\n.\n", "x\r", "\r\n",  "no end\r\nline", std::string("nul\0z\n", 6),
    };
    for (const std::string& text : cases) {
        StringSink wire;
        DataSink data(wire);
        data.Write(text);
        data.Finish();
        // Each line that starts with "." got one more.
        const std::string& sent = wire.text();
        std::size_t dots = 0;
        for (std::size_t i = 0; i < sent.size(); ++i)
            if (sent[i] == '.' && (i == 0 || sent[i - 1] == '\n')) ++dots;
        EXPECT_EQ(DataSink::SizeAfter(text), static_cast<std::int64_t>(sent.size() - dots))
            << testing::PrintToString(text);
    }
}

}  // namespace smtpclt::smtp

// SIZE of a message the writer makes, counted without encoding its files:
// each shape of message (MIME with files, the UU and XX layouts, text
// parts, 8-bit text encoded again) against what is then really written.
namespace smtpclt::smtp {

TEST(DataSink, SizeOfEachShapeOfMessageIsWhatIsWritten) {
    // 72 bytes: one full base64 line of 57 bytes and 15 more; one UU line of 45 and 27 more.
    const std::string file_bytes = "The quick brown fox jumps over the lazy dog, twice: The quick brown fox.";
    const platform::FixedTimeZone utc({platform::TimeZoneId::kUnknown, 0, 0, 0});
    for (int shape = 0; shape < 7; ++shape) {
        SCOPED_TRACE(shape);
        platform::ScratchDir dir;
        Message m;
        m.date = platform::EncodeDateTime(2024, 6, 1, 12, 0, 0);
        m.time_zone = &utc;
        const auto attach = [&](const std::string& name, const std::string& bytes) {
            platform::WriteTextFile(dir.Path(name), bytes);
            m.parts.Add<mime::Attachment>(dir.Path(name));
        };
        switch (shape) {
            case 1:
                m.from.address = "sender@example.com";
                m.from.name = "Sender";
                m.subject = "Hello";
                m.recipients.push_back({.address = "to@example.com", .name = ""});
                m.content_type = "text/html";
                m.charset.body_name = "iso-8859-1";
                m.body.push_back("<p>caf\xE9</p>");
                attach("one.bin", std::string(100001, '\xFF'));
                attach("two.txt", file_bytes);
                break;
            case 2:
                m.attachment_layout = mime::AttachmentLayout::kUu;
                m.body.push_back("see the files");
                attach("a b.bin", std::string(4500, 'a'));
                attach("c.bin", "");
                break;
            case 3:
                m.attachment_layout = mime::AttachmentLayout::kXx;
                attach("x.bin", std::string(46, 'x'));
                break;
            case 4:
                m.parts.Add<TextPart>(std::vector<std::string>{"plain"});
                m.parts.Add<TextPart>(std::vector<std::string>{"<b>html</b>"}).SetContentType("text/html");
                attach("y.bin", "y");
                break;
            case 5:
                // 8-bit text: text and blocks go quoted-printable, so the blocks
                // count as they are encoded again.
                m.attachment_layout = mime::AttachmentLayout::kUu;
                m.body.push_back("caf\xE9");
                attach("q.bin", file_bytes + file_bytes + file_bytes);  // UU lines with '=' in them
                break;
            case 6:
                // Lines the dot rule doubles count once, bare line ends as CR LF.
                m.body.push_back(".one\n..two\rthree");
                attach("d.txt", ".\n.x\n");
                break;
        }
        const MessageWriter writer;
        StringSink written;
        writer.Write(m, written);
        EXPECT_EQ(DataSink::SizeOf(writer, m), DataSink::SizeAfter(written.text()));
    }
}

}  // namespace smtpclt::smtp
