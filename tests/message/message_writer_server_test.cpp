// The writer over a real loopback socket to a real SMTP server: what the
// server stores, and how Python's email package reads it back.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/RealSmtpServer.h"
#include "message/Message.h"
#include "message/MessageClient.h"
#include "message/MessageParts.h"
#include "platform/Locale.h"
#include "platform/TimeZone.h"
#include "platform/support/ScratchDir.h"

namespace {

// True when every CR is followed by LF and every LF preceded by CR.
bool OnlyCRLF(const std::string& s) {
    // A CRLF pair passes both checks, since the CR looks ahead and the LF looks back; an empty
    // string returns true.
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n')) return false;
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) return false;
    }
    return true;
}

// The body of stored DATA: what follows the first blank line.
std::string BodyOf(const std::string& data) {
    // The header block ends at the first CRLF CRLF; without one, the body is empty.
    const auto p = data.find("\r\n\r\n");
    return p == std::string::npos ? std::string() : data.substr(p + 4);
}

// Each test opens its own connection and sends EHLO, passing every step the reply codes it must
// get.
class WriterServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        TLocale::SetUser(TLocale());
        client.Host = "127.0.0.1";
        client.Port = server.Port();
        client.ReadTimeout = 10000;
        client.OpenConnection();
        client.ReadReply({220});
        client.SendCommand("EHLO writer.test", {250});
    }
    void TearDown() override {
        // QUIT is sent only while the connection is still up.
        if (client.IsConnected()) client.SendCommand("QUIT", {221});
        client.CloseConnection();
    }

    // One transaction by hand, as the SMTP session will do it.
    void Send(TIdMessage& message) {
        message.TimeZone = &zone;
        client.SendCommand("MAIL FROM:<from@example.com>", {250});
        client.SendCommand("RCPT TO:<to@example.com>", {250});
        client.SendCommand("DATA", {354});
        client.WriteMessage(message);
        // The lone "." line ends DATA, and the 250 reply confirms that the server stored the
        // message.
        client.SendCommand(".", {250});
    }
    // Waits for the server to store a message, checks that exactly one arrived and returns it.
    ReceivedMessage Only() {
        EXPECT_TRUE(server.WaitForMessages(1));
        auto messages = server.Messages();
        EXPECT_EQ(messages.size(), 1u);
        return messages.at(0);
    }
    // Writes the bytes into the scratch directory and returns the full path, which serves as the
    // attachment's source path.
    std::string File(const std::string& name, const std::string& bytes) {
        WriteTextFile(dir.Path(name), bytes);
        return dir.Path(name);
    }

    RealSmtpServer server;
    ScratchDir dir;
    TFixedTimeZone zone{{TTimeZoneId::tiUnknown, 0, 0, 0}};
    TIdMessageClient client;
};

// Bodies with bare line ends around a lone ".": each arrives whole, as its
// own message, and nothing on the wire is a bare CR or LF.
TEST_F(WriterServerTest, BareLineEndsCannotEndTheDataEarly) {
    struct Case {
        std::string entry;
        std::string delivered;
    };
    // Each bare LF or CR arrives as CRLF, a final CRLF is added, and "." comes back as a plain
    // line; the last entry's trailing "\n" yields an empty last line, hence ".\r\n\r\n".
    const std::vector<Case> cases = {
        {"a\n.\nb", "a\r\n.\r\nb\r\n"},
        {"a\r.\r\nb", "a\r\n.\r\nb\r\n"},
        {".", ".\r\n"},
        {"x\n.\nRSET\nMAIL FROM:<evil@example.com>\nRCPT TO:<victim@example.com>\nDATA\nsmuggled\n.\n",
         "x\r\n.\r\nRSET\r\nMAIL FROM:<evil@example.com>\r\nRCPT TO:<victim@example.com>\r\nDATA\r\nsmuggled\r\n"
         ".\r\n\r\n"},
    };
    for (const auto& c : cases) {
        TIdMessage message;
        message.Subject = "case";
        message.Body.Add(c.entry);
        Send(message);
    }
    ASSERT_TRUE(server.WaitForMessages(cases.size()));
    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(BodyOf(messages[i].data), cases[i].delivered) << i;
        EXPECT_EQ(messages[i].rcptTos, (std::vector<std::string>{"to@example.com"}));
    }
    EXPECT_TRUE(OnlyCRLF(messages.back().session));
}

// A UU line of 14 bytes begins with "." (its length character).
TEST_F(WriterServerTest, UUFileWhoseLastLineHolds14Bytes) {
    std::string bytes;
    // 149 bytes are three full UU lines of 45 bytes followed by a last line of 14.
    for (int i = 0; i < 45 * 3 + 14; ++i) bytes += static_cast<char>(i * 7 + 1);
    TIdMessage message;
    message.SetEncoding(TIdMessageEncoding::meUU);
    message.Body.Add("see attachment");
    message.Parts.Add<TIdAttachment>(File("fourteen.bin", bytes));
    Send(message);
    const auto received = Only();
    const auto begin = received.session.find("begin 660 fourteen.bin");
    ASSERT_NE(begin, std::string::npos);
    // A "\r\n.." after the begin line shows that the writer doubled the leading dot.
    EXPECT_NE(received.session.find("\r\n..", begin), std::string::npos) << "the line went out with the dot rule";
    const auto& blocks = received.Top().uuBlocks;
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].kind, "uu");
    EXPECT_EQ(blocks[0].name, "fourteen.bin");
    EXPECT_TRUE(blocks[0].complete);
    EXPECT_EQ(blocks[0].error, "");
    EXPECT_EQ(blocks[0].data, bytes);
    // The reader sees no MIME header and falls back to text/plain.
    EXPECT_EQ(received.Top().contentType, "text/plain");  // no MIME header in UU
}

TEST_F(WriterServerTest, HtmlBodyAndBinaryFileArriveWhole) {
    // A fixed seed makes the 100000 bytes the same on every run.
    std::mt19937 random(4);
    std::string bytes(100000, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    TIdMessage message;
    message.ContentType = "text/html";
    message.CharSet = "iso-8859-1";
    // The body contains a line holding only "." between bare LFs; it must arrive as its own CRLF
    // line without ending the DATA.
    message.Body.Add("<p>hello</p>\n.\n<p>bye</p>");
    message.Parts.Add<TIdAttachment>(File("random.bin", bytes));
    Send(message);
    const auto received = Only();
    EXPECT_EQ(received.Top().contentType, "multipart/mixed");
    EXPECT_TRUE(received.Top().defects.empty());
    const ReceivedPart* file = received.Attachment("random.bin");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->payload, bytes);
    EXPECT_EQ(file->disposition, "attachment");
    EXPECT_EQ(file->contentType, "application/octet-stream");
    // parts[0] is the top-level container, so parts[1] is the HTML body.
    ASSERT_GE(received.parts.size(), 3u);
    EXPECT_EQ(received.parts[1].payload, "<p>hello</p>\r\n.\r\n<p>bye</p>\r\n");
    EXPECT_TRUE(OnlyCRLF(received.session));
}

// Names with quotes, backslashes, non-ASCII bytes and line breaks: a mail
// reader gets back exactly the name (line breaks made "_").
TEST_F(WriterServerTest, AttachmentNamesDecodeBackExactly) {
    struct Case {
        std::string attachedName;
        std::string charset;
        std::string decoded;  // UTF-8
    };
    std::string longName;
    // 90 bytes become 270 percent-encoded characters, more than one line can hold, so the name
    // must be continued over several parameters.
    for (int i = 0; i < 30; ++i) longName += "\xE6\x96\x87";  // 30 x U+6587
    const std::vector<Case> cases = {
        {"plain name.txt", "", "plain name.txt"},
        {"say \"hi\" \\ there.txt", "", "say \"hi\" \\ there.txt"},
        {"r\xC3\xA9sum\xC3\xA9 'draft'.pdf", "", "r\xC3\xA9sum\xC3\xA9 'draft'.pdf"},
        {"caf\xE9.txt", "iso-8859-1", "caf\xC3\xA9.txt"},
        {longName + ".txt", "", longName + ".txt"},
        {"two\r\nlines.txt", "", "two__lines.txt"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        TIdMessage message;
        message.CharSet = cases[i].charset;
        message.Body.Add("file");
        TIdAttachment& part = message.Parts.Add<TIdAttachment>(File("f" + std::to_string(i), "data"));
        // AttachedName replaces the name taken from the file path "f<i>".
        part.AttachedName = cases[i].attachedName;
        Send(message);
    }
    ASSERT_TRUE(server.WaitForMessages(cases.size()));
    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A null result means the name did not survive the round trip; the stored DATA is printed
        // to show why.
        const ReceivedPart* part = messages[i].Attachment(cases[i].decoded);
        ASSERT_NE(part, nullptr) << "case " << i << ":\n" << messages[i].data;
        EXPECT_EQ(part->payload, "data");
        EXPECT_TRUE(part->defects.empty()) << i;
        EXPECT_TRUE(messages[i].Top().defects.empty()) << i;
    }
}

// One text part and no file: the header's multipart/alternative and the body agree.
TEST_F(WriterServerTest, OneTextPartIsReadAsAnAlternativeOfOne) {
    TIdMessage message;
    message.Body.Add("not sent");
    message.Parts.Add<TIdText>(TStringList{"only text", std::string(72, 'x') + ".y"});
    Send(message);
    const auto received = Only();
    EXPECT_EQ(received.Top().contentType, "multipart/alternative");
    EXPECT_TRUE(received.Top().defects.empty());
    ASSERT_EQ(received.parts.size(), 2u);
    EXPECT_EQ(received.parts[1].contentType, "text/plain");
    EXPECT_EQ(received.parts[1].payload, "only text\r\n" + std::string(72, 'x') + ".y\r\n");
    EXPECT_EQ(received.data.find("not sent"), std::string::npos);
}

}  // namespace
