// Data lines as they leave the writer: line ends made CR LF and the dot rule,
// whatever the text holds and however it is cut into pieces; the attachment
// stream that applies them; names in part headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/AttachmentName.h"
#include "mime/DataStream.h"
#include "mime/LineTransparency.h"
#include "net/ConnectionStream.h"
#include "net/TcpClient.h"
#include "net/support/MemoryTransport.h"

namespace smtpclt::mime {

using net::ConnectionStream;
using net::MemoryTransport;
using net::TcpClient;

using namespace std::string_literals;

namespace {

// True when every CR is followed by LF and every LF preceded by CR.
bool OnlyCRLF(const std::string& s) {
    // Scans every byte once; a CR at the very end, or an LF at index 0, fails at once.
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n')) return false;
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) return false;
    }
    return true;
}

struct LineCase {
    std::string text;
    std::string wire;
};

// Line converts CR LF, a lone LF and a lone CR each into one CR LF, doubles a dot that opens a
// line, and always ends the result with CR LF, so even empty text yields one empty line. LF
// followed by CR counts as two line ends because only CR LF pairs in that order. A NUL byte passes
// through unchanged.
TEST(LineTransparency, OneTextBecomesDataLines) {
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
        EXPECT_EQ(LineTransparency::Line(c.text), c.wire) << "text: " << c.text;
        EXPECT_TRUE(OnlyCRLF(LineTransparency::Line(c.text)));
    }
}

// Every pair of cut points splits the input into three Put calls, so a CR at the end of one piece
// must wait for a possible LF in the next, and line-start state must carry across calls. A single
// run over the whole input gives the reference output each split must match.
TEST(LineTransparency, SameBytesWhereverThePiecesAreCut) {
    const std::string input = ".a\r\n.b\r.c\n\r\n.\r\r.\n\n..x\r";
    LineTransparency whole;
    std::string expected;
    whole.Put(input, expected);
    whole.Finish(expected);
    EXPECT_EQ(expected, "..a\r\n..b\r\n..c\r\n\r\n..\r\n\r\n..\r\n\r\n...x\r\n");
    for (std::size_t cut1 = 0; cut1 <= input.size(); ++cut1) {
        for (std::size_t cut2 = cut1; cut2 <= input.size(); ++cut2) {
            LineTransparency t;
            std::string out;
            t.Put(input.substr(0, cut1), out);
            t.Put(input.substr(cut1, cut2 - cut1), out);
            t.Put(input.substr(cut2), out);
            t.Finish(out);
            ASSERT_EQ(out, expected) << "cuts " << cut1 << ", " << cut2;
        }
    }
}

// Finish adds CR LF only when a line is open; afterwards the writer is back at line start, so the
// next ".x" still has its dot doubled.
TEST(LineTransparency, FinishEndsAnOpenLineOnly) {
    LineTransparency t;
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

class DataStreamTest : public ::testing::Test {
protected:
    // The handler must be attached before OpenConnection so the connection writes into the
    // in-memory transport that the tests read back.
    void SetUp() override {
        client_.SetIOHandler(&io_);
        client_.OpenConnection();
    }
    MemoryTransport io_;
    TcpClient client_;
};

// The second UU line's CR and LF arrive in separate writes, and its leading dot must still be
// doubled; the bytes reach io_ only after Finish and a flush of the client's buffer.
TEST_F(DataStreamTest, LinesGetTheDotRuleWhereverTheWritesAreCut) {
    ConnectionStream tcp(client_);
    DataStream data(tcp, 32768);
    // A UU line of 14 bytes begins with "."; the encoders write one line per call.
    const std::vector<std::string> writes = {"begin 660 f\r\n", ".<&5S=&EN9R!F:6QE\r", "\n", "`",
                                             "\r\nend\r\n"};
    for (const auto& w : writes) EXPECT_EQ(data.Write(w.data(), w.size()), w.size());
    data.Finish();
    client_.FlushWriteBuffer();
    EXPECT_EQ(io_.written, "begin 660 f\r\n..<&5S=&EN9R!F:6QE\r\n`\r\nend\r\n");
}

// 100 lines of 78 bytes make 7800 bytes. Before Finish only whole gathers of at least 1000 bytes
// go out, so fewer than ten sends and a multiple of whole lines; every send but the last is at
// least the gather size.
TEST_F(DataStreamTest, GathersLinesIntoLargeSendsAndSendsTheRestOnFinish) {
    client_.send_buffer_size = 1000;
    ConnectionStream tcp(client_);
    DataStream data(tcp, 1000);
    const std::string line = std::string(76, 'A') + "\r\n";
    for (int i = 0; i < 100; ++i) data.Write(line.data(), line.size());
    EXPECT_EQ(io_.written.size() % line.size(), 0u) << "only whole gathers go out before Finish";
    EXPECT_LT(io_.sends.size(), 10u);
    data.Finish();
    client_.FlushWriteBuffer();
    EXPECT_EQ(io_.written.size(), 100 * line.size());
    for (std::size_t i = 0; i + 1 < io_.sends.size(); ++i) EXPECT_GE(io_.sends[i].size(), 1000u);
}

// Destroying the stream without Finish drops what it gathered; the flush then finds nothing to
// send.
TEST_F(DataStreamTest, DroppedWithoutFinishSendsNothingMore) {
    {
        ConnectionStream tcp(client_);
        DataStream data(tcp, 32768);
        data.Write("partial\r\n", 9);
    }
    client_.FlushWriteBuffer();
    EXPECT_EQ(io_.written, "");
}

TEST(AttachmentName, LastComponentWithoutLineBreaks) {
    EXPECT_EQ(AttachmentFileName("/home/u/report.pdf"), "report.pdf");
    EXPECT_EQ(AttachmentFileName("report.pdf"), "report.pdf");
    EXPECT_EQ(AttachmentFileName("/home/u/a\\b:c.txt"), "a\\b:c.txt");
    EXPECT_EQ(AttachmentFileName("/tmp/x\r\n.\r\nQUIT"), "x__.__QUIT");
    EXPECT_EQ(AttachmentFileName("/tmp/dir/"), "");
}

struct NameCase {
    std::string name;
    std::vector<std::string> lines;
};

// Plain ASCII names are quoted with quote and backslash escaped; anything else takes the RFC 2231
// form with percent escapes. Valid UTF-8 is labelled utf-8, other bytes take the charset passed
// in; tab, space, apostrophe, percent and asterisk also force the extended form.
TEST(AttachmentName, ParameterForms) {
    const std::vector<NameCase> cases = {
        {"report.pdf", {"        filename=\"report.pdf\""}},
        {"my file (1).txt", {"        filename=\"my file (1).txt\""}},
        {"say \"hi\".txt", {"        filename=\"say \\\"hi\\\".txt\""}},
        {"a\\b.txt", {"        filename=\"a\\\\b.txt\""}},
        {"caf\xC3\xA9.txt", {"        filename*=utf-8''caf%C3%A9.txt"}},
        {"caf\xE9.txt", {"        filename*=iso-8859-1''caf%E9.txt"}},
        {"tab\there '%*.txt", {"        filename*=utf-8''tab%09here%20%27%25%2A.txt"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatNameParameter("filename", c.name, "iso-8859-1"), c.lines) << c.name;
}

// 40 two-byte characters become 240 escaped characters, too many for one 78-byte line, so the
// value is split into numbered sections; only the first carries the charset prefix, and each but
// the last ends with ';'. The check at the end of each section ensures no line ends with a percent
// escape cut short; joined back, the sections give the whole escaped name.
TEST(AttachmentName, LongNonAsciiNamesAreContinuedWithoutCuttingAByte) {
    std::string name;
    for (int i = 0; i < 40; ++i) name += "\xC3\xA9";  // 40 x "é"
    name += ".txt";
    const auto lines = FormatNameParameter("name", name, "");
    ASSERT_GT(lines.size(), 1u);
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string head = "        name*" + std::to_string(i) + "*=" + (i == 0 ? "utf-8''" : "");
        ASSERT_EQ(lines[i].compare(0, head.size(), head), 0) << lines[i];
        EXPECT_LE(lines[i].size(), 78u);
        std::string value = lines[i].substr(head.size());
        const bool last = i + 1 == lines.size();
        ASSERT_EQ(value.back() == ';', !last) << lines[i];
        if (!last) value.pop_back();
        ASSERT_TRUE(value.size() < 3 || value[value.size() - 3] == '%' || value[value.size() - 1] != '%');
        joined += value;
    }
    std::string expected;
    for (int i = 0; i < 40; ++i) expected += "%C3%A9";
    EXPECT_EQ(joined, expected + ".txt");
}

// Rejected: a lone Latin-1 byte, an overlong form, a UTF-16 surrogate and a sequence cut short.
TEST(AttachmentName, Utf8Check) {
    EXPECT_TRUE(IsValidUtf8("plain"));
    EXPECT_TRUE(IsValidUtf8("\xE2\x82\xAC \xF0\x9F\x93\x8E"));
    EXPECT_FALSE(IsValidUtf8("\xE9"));
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));      // overlong "/"
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));  // surrogate
    EXPECT_FALSE(IsValidUtf8("\xE2\x82"));      // cut short
}

}  // namespace

}  // namespace smtpclt::mime
