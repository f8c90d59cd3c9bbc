// The writer through the DATA sink over a real loopback socket to a real SMTP
// server: what the server stores, and how Python's email package reads it back.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "common/RealSmtpServer.h"
#include "mime/Charset.h"
#include "mime/Message.h"
#include "mime/MessageParts.h"
#include "mime/MessageWriter.h"
#include "net/Connection.h"
#include "net/ConnectionSink.h"
#include "platform/Locale.h"
#include "platform/TimeZone.h"
#include "platform/support/ScratchDir.h"
#include "smtp/DataSink.h"

namespace smtpclt::smtp {

using mime::Attachment;
using mime::AttachmentLayout;
using mime::Message;
using mime::TextPart;
using platform::FixedTimeZone;
using platform::Locale;
using platform::ScratchDir;
using platform::TimeZoneId;
using platform::WriteTextFile;
using test::RealSmtpServer;
using test::ReceivedMessage;
using test::ReceivedPart;

namespace {

// True when every CR is followed by LF and every LF preceded by CR.
bool OnlyCRLF(const std::string& s) {
    // Each byte is checked once: a CR that is last or not followed by LF fails, and so does an LF
    // that is first or not preceded by CR. For example, "a\r\nb" passes and "a\nb" fails at index
    // 1.
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n')) return false;
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) return false;
    }
    return true;
}

// The body of stored DATA: what follows the first blank line.
std::string BodyOf(const std::string& data) {
    // Only the first "\r\n\r\n" splits header from body, so later blank lines stay in the body.
    // For example, "S: x\r\n\r\nhi\r\n" is found at 5 and yields "hi\r\n". Without a blank line
    // the result is empty, which none of the expected bodies here equal.
    const auto p = data.find("\r\n\r\n");
    return p == std::string::npos ? std::string() : data.substr(p + 4);
}

// gtest builds a new fixture for each test, so every test gets its own server, scratch directory
// and connection. SetUp leaves the session past EHLO, so each Send starts at MAIL FROM.
class WriterServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This runs before any Message is built, so every test of this fixture writes under the
        // same user locale.
        Locale::SetUser(Locale());
        client_.options().host = "127.0.0.1";
        client_.options().port = server_.Port();
        client_.options().read_timeout = std::chrono::milliseconds(10000);
        client_.Connect();
        // The greeting is read before EHLO. From here on, each command is followed by exactly one
        // reply read, which keeps commands and replies in step.
        client_.ReadReply({220});
        Ask("EHLO writer.test", 250);
    }
    void TearDown() override {
        // QUIT is only sent while the connection is up; Close runs in either case.
        if (client_.IsConnected()) Ask("QUIT", 221);
        client_.Close();
    }

    // The next command is never written before this reply is read. The reply must carry the given
    // code.
    void Ask(const std::string& command, net::ReplyCode code) {
        client_.WriteLine(command);
        client_.ReadReply({code});
    }

    // One transaction by hand, as the SMTP session will do it.
    void Send(Message& message) {
        // Every message is written against the fixture's fixed zone, whatever zone the test had
        // set.
        message.time_zone = &zone_;
        Ask("MAIL FROM:<from@example.com>", 250);
        Ask("RCPT TO:<to@example.com>", 250);
        Ask("DATA", 354);
        // The writer streams through the DataSink into the connection. Finish runs before the
        // terminating "." is sent by hand, so the dot only lands on its own line because the data
        // already ends in CRLF. Every expected body below ends that way, even when its entry did
        // not.
        net::ConnectionSink connection(client_);
        DataSink data(connection);
        mime::MessageWriter().Write(message, data);
        data.Finish();
        // The 250 to the dot confirms that the server accepted the message.
        Ask(".", 250);
    }
    ReceivedMessage Only() {
        // EXPECT is used rather than ASSERT because gtest's ASSERT cannot return from a function
        // that has a value. If no message arrived, at(0) throws instead.
        EXPECT_TRUE(server_.WaitForMessages(1));
        auto messages = server_.Messages();
        EXPECT_EQ(messages.size(), 1u);
        return messages.at(0);
    }
    // Writes the bytes under the scratch directory and returns the path, ready for Attachment.
    std::string File(const std::string& name, const std::string& bytes) {
        WriteTextFile(dir_.Path(name), bytes);
        return dir_.Path(name);
    }

    RealSmtpServer server_;
    ScratchDir dir_;
    FixedTimeZone zone_{{TimeZoneId::kUnknown, 0, 0, 0}};
    net::Connection client_;
};

// Bodies with bare line ends around a lone ".": each arrives whole, as its
// own message, and nothing on the wire is a bare CR or LF.
TEST_F(WriterServerTest, BareLineEndsCannotEndTheDataEarly) {
    // Each case pairs the body handed to the writer with the body the server must store.
    struct Case {
        std::string entry;
        std::string delivered;
    };
    // Bare LFs and lone CRs both become CRLF, and the last line gets CRLF. Each lone "." line is
    // stored as it was given, so on the wire it went out doubled and the server removed the extra
    // dot. In the last case, the lines after the dot would otherwise have been read as commands.
    const std::vector<Case> cases = {
        {"a\n.\nb", "a\r\n.\r\nb\r\n"},
        {"a\r.\r\nb", "a\r\n.\r\nb\r\n"},
        {".", ".\r\n"},
        {"x\n.\nRSET\nMAIL FROM:<evil@example.com>\nRCPT TO:<victim@example.com>\nDATA\nsmuggled\n.\n",
         "x\r\n.\r\nRSET\r\nMAIL FROM:<evil@example.com>\r\nRCPT "
         "TO:<victim@example.com>\r\nDATA\r\nsmuggled\r\n"
         ".\r\n\r\n"},
    };
    // All cases share one connection. A body that ended the data early would leave the replies to
    // later commands out of step.
    for (const auto& c : cases) {
        Message message;
        message.subject = "case";
        message.body.push_back(c.entry);
        Send(message);
    }
    // The message count and the single recipient of each message together show that no stored
    // message came from lines inside a body.
    ASSERT_TRUE(server_.WaitForMessages(cases.size()));
    const auto messages = server_.Messages();
    ASSERT_EQ(messages.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(BodyOf(messages[i].data), cases[i].delivered) << i;
        EXPECT_EQ(messages[i].rcpt_tos, (std::vector<std::string>{"to@example.com"}));
    }
    // Only the session of the last message is checked for a bare CR or LF.
    EXPECT_TRUE(OnlyCRLF(messages.back().session));
}

// A UU line of 14 bytes begins with "." (its length character).
TEST_F(WriterServerTest, UUFileWhoseLastLineHolds14Bytes) {
    std::string bytes;
    // 45 * 3 + 14 = 149 bytes: three full 45-byte UU lines and a last line of 14. The i * 7 + 1
    // pattern wraps when cast to char.
    for (int i = 0; i < 45 * 3 + 14; ++i) bytes += static_cast<char>(i * 7 + 1);
    Message message;
    message.attachment_layout = AttachmentLayout::kUu;
    message.body.push_back("see attachment");
    message.parts.Add<Attachment>(File("fourteen.bin", bytes));
    Send(message);
    const auto received = Only();
    // The search starts at the begin line, so the "\r\n.." found must lie inside the encoded
    // lines.
    const auto begin = received.session.find("begin 660 fourteen.bin");
    ASSERT_NE(begin, std::string::npos);
    EXPECT_NE(received.session.find("\r\n..", begin), std::string::npos)
        << "the line went out with the dot rule";
    // The reader must find exactly one complete UU block, without error, that holds the original
    // bytes.
    const auto& blocks = received.Top().uu_blocks;
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].kind, "uu");
    EXPECT_EQ(blocks[0].name, "fourteen.bin");
    EXPECT_TRUE(blocks[0].complete);
    EXPECT_EQ(blocks[0].error, "");
    EXPECT_EQ(blocks[0].data, bytes);
    EXPECT_EQ(received.Top().content_type, "text/plain");  // no MIME header in UU
}

TEST_F(WriterServerTest, HtmlBodyAndBinaryFileArriveWhole) {
    // The fixed seed makes the 100000 bytes the same on every run. Any byte value can occur,
    // including NUL, CR and LF.
    std::mt19937 random(4);
    std::string bytes(100000, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    Message message;
    message.content_type = "text/html";
    message.charset.body_name = "iso-8859-1";
    // The lone "." line of the body must come back inside the html part as "\r\n.\r\n".
    message.body.push_back("<p>hello</p>\n.\n<p>bye</p>");
    message.parts.Add<Attachment>(File("random.bin", bytes));
    Send(message);
    const auto received = Only();
    EXPECT_EQ(received.Top().content_type, "multipart/mixed");
    EXPECT_TRUE(received.Top().defects.empty());
    const ReceivedPart* file = received.Attachment("random.bin");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->payload, bytes);
    EXPECT_EQ(file->disposition, "attachment");
    EXPECT_EQ(file->content_type, "application/octet-stream");
    // At least three parts are needed: the multipart itself at index 0, the html text at 1, and
    // the file.
    ASSERT_GE(received.parts.size(), 3u);
    EXPECT_EQ(received.parts[1].content_type, "text/html");
    EXPECT_EQ(received.parts[1].payload, "<p>hello</p>\r\n.\r\n<p>bye</p>\r\n");
    EXPECT_TRUE(OnlyCRLF(received.session));
}

// A text line equal to the boundary's delimiter would end the text part there.
TEST_F(WriterServerTest, ABoundaryLineInTheTextDoesNotCutTheMessage) {
    // The line has the form of a delimiter, "--" followed by a boundary. If the writer chose that
    // boundary, the text part would end there, and the defects check or the payload check would
    // fail.
    const std::string text = "before\r\n--=_NextPart_2rfkojqesadvnqw3nerasdf\r\nafter";
    Message message;
    message.charset.body_name = "us-ascii";
    message.content_type = "text/plain";
    message.body.push_back(text);
    message.parts.Add<Attachment>(File("kept.bin", "attached"));
    Send(message);
    const auto received = Only();
    EXPECT_TRUE(received.Top().defects.empty());
    ASSERT_GE(received.parts.size(), 3u);
    // The writer ends the last body line with CRLF, so the payload is text + "\r\n".
    EXPECT_EQ(received.parts[1].payload, text + "\r\n");
    const ReceivedPart* file = received.Attachment("kept.bin");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->payload, "attached");
}

// The UU layout with a body a reader cannot take for US-ASCII text/plain.
TEST_F(WriterServerTest, UUBodyDeclaresItsTypeAndCharset) {
    // Each body holds a non-ASCII character. The top part alone, which is not multipart in the UU
    // layout, must still declare the given type and utf-8.
    struct Case {
        std::string content_type;
        std::string body;
    } cases[] = {{"text/plain", "caf\xC3\xA9"}, {"text/html", "<p>caf\xC3\xA9</p>"}};
    for (const Case& c : cases) {
        Message message;
        message.attachment_layout = AttachmentLayout::kUu;
        message.content_type = c.content_type;
        message.charset.body_name = "utf-8";
        message.body.push_back(c.body);
        message.parts.Add<Attachment>(File("u.bin", "uu data"));
        Send(message);
    }
    ASSERT_TRUE(server_.WaitForMessages(2));
    const auto messages = server_.Messages();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const ReceivedPart& top = messages.at(i).Top();
        EXPECT_EQ(top.content_type, cases[i].content_type);
        EXPECT_EQ(top.charset, "utf-8");
        // rfind(..., 0) == 0 tests for a prefix: the payload starts with the body and its CRLF,
        // and the UU block follows it.
        EXPECT_EQ(top.payload.rfind(cases[i].body + "\r\n", 0), 0u) << top.payload;
        ASSERT_EQ(top.uu_blocks.size(), 1u);
        EXPECT_EQ(top.uu_blocks[0].data, "uu data");
    }
}

// Header fields as a reader gets them back: a subject that opens with an
// encoded word, words in a double-byte charset, a long plain display name.
TEST_F(WriterServerTest, HeaderTextsDecodeBackExactly) {
    Message gb;
    gb.charset = mime::Charset{mime::HeaderTransfer::kBit8, 'B', "GB2312", "gb2312"};
    gb.subject = "a";
    for (int i = 0; i < 25; ++i) gb.subject += "\xB0\xA1";  // an odd byte first: no word may end on a lead
    Send(gb);

    Message named;
    named.charset = mime::Charset::Utf8();
    named.subject = "\xC3\xA9t\xC3\xA9 " + std::string(60, 'x');
    std::string name;
    // 200 * 5 = 1000 bytes of plain name must be folded. The trailing text only looks like an
    // encoded word, and the reader must get it back literally.
    for (int i = 0; i < 200; ++i) name += "Name ";
    name += "=?utf-8?q?Admin?=";
    named.from.name = name;
    named.from.address = "from@example.com";
    Send(named);

    ASSERT_TRUE(server_.WaitForMessages(2));
    const auto messages = server_.Messages();
    std::string expected_gb = "a";
    for (int i = 0; i < 25; ++i) expected_gb += "\xE5\x95\x8A";  // U+554A
    EXPECT_EQ(messages.at(0).Top().Header("Subject")->decoded, expected_gb);

    const auto* subject = messages.at(1).Top().Header("Subject");
    EXPECT_EQ(subject->decoded, named.subject);
    EXPECT_NE(subject->raw.substr(0, 2), "\r\n") << "the first word belongs on the field's line";
    const auto* from = messages.at(1).Top().Header("From");
    EXPECT_NE(from->decoded.find("=?utf-8?q?Admin?="), std::string::npos)
        << "the name must stay literal: " << from->raw << " => " << from->decoded;
    // No quote may directly precede Admin in the decoded name.
    EXPECT_EQ(from->decoded.find("\"Admin"), std::string::npos);
}

// Names with quotes, backslashes, non-ASCII bytes and line breaks: a mail
// reader gets back exactly the name (line breaks made "_").
TEST_F(WriterServerTest, AttachmentNamesDecodeBackExactly) {
    // For each case: the name set on the attachment, the body charset, and the UTF-8 name the
    // reader must find.
    struct Case {
        std::string attached_name;
        std::string charset;
        std::string decoded;  // UTF-8
    };
    std::string long_name;
    for (int i = 0; i < 30; ++i) long_name += "\xE6\x96\x87";  // 30 x U+6587
    const std::vector<Case> cases = {
        {"plain name.txt", "", "plain name.txt"},
        {"say \"hi\" \\ there.txt", "", "say \"hi\" \\ there.txt"},
        {"r\xC3\xA9sum\xC3\xA9 'draft'.pdf", "", "r\xC3\xA9sum\xC3\xA9 'draft'.pdf"},
        {"caf\xE9.txt", "iso-8859-1", "caf\xC3\xA9.txt"},
        {long_name + ".txt", "", long_name + ".txt"},
        {"two\r\nlines.txt", "", "two__lines.txt"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Message message;
        message.charset.body_name = cases[i].charset;
        message.body.push_back("file");
        // The file on disk is "f0", "f1" and so on, while attached_name is the name the reader
        // sees.
        Attachment& part = message.parts.Add<Attachment>(File("f" + std::to_string(i), "data"));
        part.attached_name = cases[i].attached_name;
        Send(message);
    }
    ASSERT_TRUE(server_.WaitForMessages(cases.size()));
    const auto messages = server_.Messages();
    ASSERT_EQ(messages.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The lookup is by the decoded name, so a null part means the name did not come back
        // exactly. The raw data is printed for the case.
        const ReceivedPart* part = messages[i].Attachment(cases[i].decoded);
        ASSERT_NE(part, nullptr) << "case " << i << ":\n" << messages[i].data;
        EXPECT_EQ(part->payload, "data");
        EXPECT_TRUE(part->defects.empty()) << i;
        EXPECT_TRUE(messages[i].Top().defects.empty()) << i;
    }
}

// One text part and no file: the header's multipart/alternative and the body agree.
TEST_F(WriterServerTest, OneTextPartIsReadAsAnAlternativeOfOne) {
    Message message;
    message.body.push_back("not sent");
    message.parts.Add<TextPart>(std::vector<std::string>{"only text", std::string(72, 'x') + ".y"});
    Send(message);
    const auto received = Only();
    EXPECT_EQ(received.Top().content_type, "multipart/alternative");
    EXPECT_TRUE(received.Top().defects.empty());
    // Two parts: the multipart/alternative container and its one text/plain child.
    ASSERT_EQ(received.parts.size(), 2u);
    EXPECT_EQ(received.parts[1].content_type, "text/plain");
    // Each line of the TextPart comes back with CRLF, including the 74-byte second line.
    EXPECT_EQ(received.parts[1].payload, "only text\r\n" + std::string(72, 'x') + ".y\r\n");
    EXPECT_EQ(received.data.find("not sent"), std::string::npos);
}

// The locale's choice for Japanese: headers and body in ISO-2022-JP, every
// encoded word readable on its own, all decoding back to the UTF-8 given.
TEST_F(WriterServerTest, JapaneseLocaleChoiceDecodesBackExactly) {
    std::string subject;
    // 12 * 9 = 108 bytes of UTF-8, so the subject spans several encoded words, and all of them
    // must decode back to it.
    for (int i = 0; i < 12; ++i) subject += "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";           // 日本語
    const std::string yamada = "\xE5\xB1\xB1\xE7\x94\xB0";                                    // 山田
    const std::string body = "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF";  // こんにちは
    Message message;
    message.charset = mime::Charset::ForLocale(Locale::FromName("ja_JP.UTF-8"));
    message.content_type = "text/plain";
    message.subject = subject;
    message.from.address = "yamada@example.com";
    message.from.name = yamada;
    message.body.push_back(body);
    Send(message);
    const auto received = Only();
    const ReceivedPart& top = received.Top();
    EXPECT_TRUE(top.defects.empty());
    EXPECT_EQ(top.charset, "iso-2022-jp");
    EXPECT_EQ(top.Header("Subject")->decoded, subject);
    EXPECT_EQ(top.Header("From")->decoded, yamada + " <yamada@example.com>");
    // The payload is compared as its stored bytes, escape sequences included, followed by the CRLF
    // the writer adds.
    EXPECT_EQ(top.payload, "\x1B$B$3$s$K$A$O\x1B(B\r\n");
}

}  // namespace

}  // namespace smtpclt::smtp
