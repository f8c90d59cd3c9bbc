// smtpclt-send against a real SMTP server (aiosmtpd) on loopback: what arrives,
// read back by Python's email package, is byte for byte what was sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/support/ProgramRunner.h"
#include "common/RealSmtpServer.h"

namespace smtpclt::cli {

using test::RealSmtpServer;
using test::ReceivedMessage;
using test::ReceivedPart;
using test::ReceivedUUBlock;

namespace {

namespace fs = std::filesystem;

// Deterministic bytes of every value.
std::string Bytes(std::size_t size, std::uint32_t seed) {
    // A linear congruential step with unsigned 32-bit wraparound; each byte is the state's top
    // eight bits, so a size and seed always give the same string and test files differ by their
    // seed.
    std::string s(size, '\0');
    for (auto& c : s) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return s;
}

class RealServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id in the name keeps two runs of the suite at once from sharing files; the
        // directory lasts from the suite's first test to its last.
        dir = fs::temp_directory_path() / ("smtpclt_real_" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    static std::string File(const std::string& name, const std::string& bytes) {
        // The temporary stream is closed at the end of this statement, so the whole file is on
        // disk before its path is returned; binary mode keeps every byte as given.
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    }

    // Sends with the given options to a fresh server (so that reading back
    // never re-reads earlier large messages) and gives the message as it read it.
    ReceivedMessage Send(std::vector<std::string> args, const std::string& input = "",
                         const std::vector<std::string>& env = {}) {
        RealSmtpServer server;
        // Host, port and HELO name go first and the caller's options after them; the HELO name is
        // what the tests compare with m.helo.
        std::vector<std::string> all = {"-s",     "127.0.0.1",  "-p", std::to_string(server.Port()),
                                        "--helo", "client.test"};
        all.insert(all.end(), args.begin(), args.end());
        ProgramResult r = RunSend(all, input, env);
        // EXPECT rather than ASSERT because this helper returns a value; when not exactly one
        // message arrives the caller gets an empty ReceivedMessage.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(server.WaitForMessages(1));
        auto messages = server.Messages();
        if (messages.size() != 1) return {};
        return messages[0];
    }

    static fs::path dir;
};

fs::path RealServerTest::dir;
// Default Options; the tests log in with its user and pass its password through SMTPCLT_PASSWORD
// in the environment, not on the command line.
const RealSmtpServer::Options kLogin;

const std::string kEAcute = "\xC3\xA9";                                            // é in UTF-8
const std::string kCyrillic = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // Привет

}  // namespace

TEST_F(RealServerTest, PlainTextInLatin1WithLoginAndAllRecipients) {
    // --body-file - reads the body from standard input, which holds a lone "." line and a line
    // starting with "..".
    const ReceivedMessage m =
        Send({"-u", kLogin.user, "-f", "alice@example.com", "--from-name", "Ren" + kEAcute + " Dupont", "-t",
              "bob@example.com", "-c", "carol@example.com", "-b", "dave@example.com", "-S",
              "Caf" + kEAcute + " au lait", "--body-file", "-"},
             "Line one\n.\n..two dots\nna\xC3\xAFve\n", {"SMTPCLT_PASSWORD=" + kLogin.password});
    EXPECT_EQ(m.auth_user, kLogin.user);
    EXPECT_EQ(m.helo, "client.test");
    EXPECT_EQ(m.mail_from, "alice@example.com");
    EXPECT_EQ(m.rcpt_tos,
              (std::vector<std::string>{"bob@example.com", "carol@example.com", "dave@example.com"}));
    const ReceivedPart& top = m.Top();
    EXPECT_EQ(top.content_type, "text/plain");
    // Every character of this text fits in Latin-1, so the expected charset is iso-8859-1 rather
    // than utf-8.
    EXPECT_EQ(top.charset, "iso-8859-1");
    ASSERT_NE(top.Header("Subject"), nullptr);
    EXPECT_EQ(top.Header("Subject")->decoded, "Caf" + kEAcute + " au lait");
    ASSERT_NE(top.Header("From"), nullptr);
    EXPECT_EQ(top.Header("From")->decoded, "Ren" + kEAcute + " Dupont <alice@example.com>");
    // dave is in the envelope above, yet no Bcc field may reach the message.
    EXPECT_EQ(top.Header("Bcc"), nullptr);
    // The dot lines come back as written, the UTF-8 pair C3 AF arrives as the one byte EF, and LF
    // line ends become CR LF.
    EXPECT_EQ(top.payload, "Line one\r\n.\r\n..two dots\r\nna\xEFve\r\n");
    EXPECT_TRUE(top.defects.empty());
}

// Cyrillic has no Latin-1 form, so here the expected charset is utf-8; the body gains a closing CR
// LF.
TEST_F(RealServerTest, HtmlInUtf8) {
    const std::string html = "<p>" + kCyrillic + " &amp; caf" + kEAcute + "</p>";
    const ReceivedMessage m = Send({"-f", kCyrillic + " <alice@example.com>", "-t", "bob@example.com", "-S",
                                    kCyrillic + " " + kEAcute, "--html", "--body", html});
    const ReceivedPart& top = m.Top();
    EXPECT_EQ(top.content_type, "text/html");
    EXPECT_EQ(top.charset, "utf-8");
    EXPECT_EQ(top.Header("Subject")->decoded, kCyrillic + " " + kEAcute);
    EXPECT_EQ(top.Header("From")->decoded, kCyrillic + " <alice@example.com>");
    EXPECT_EQ(top.payload, html + "\r\n");
}

TEST_F(RealServerTest, UnderAJapaneseLocaleEveryTextDecodesWithItsDeclaredCharset) {
    // The locale chooses nothing: the text is UTF-8 and labelled so, in the
    // header words and the body alike.
    const std::string nihongo = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // 日本語
    const std::string yamada = "\xE5\xB1\xB1\xE7\x94\xB0";               // 山田
    const std::string konnichiwa =
        "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF";  // こんにちは
    const std::vector<std::string> japanese = {"LANG=ja_JP.UTF-8", "LC_ALL=ja_JP.UTF-8"};
    const ReceivedMessage m = Send({"-f", "alice@example.com", "--from-name", yamada, "-t", "bob@example.com",
                                    "-S", nihongo, "--body", konnichiwa},
                                   "", japanese);
    const ReceivedPart& top = m.Top();
    EXPECT_EQ(top.charset, "utf-8");
    EXPECT_EQ(top.Header("Subject")->decoded, nihongo);
    EXPECT_EQ(top.Header("From")->decoded, yamada + " <alice@example.com>");
    EXPECT_EQ(top.payload, konnichiwa + "\r\n");
}

TEST_F(RealServerTest, MimeAttachmentsOfEverySize) {
    struct Attachment {
        std::string name;
        std::string bytes;
    };
    // Empty and one-byte files test the edges; a base64 line of 76 characters holds 57 bytes, so
    // 57 fills one line exactly and 58 starts a second; the 5 MiB file tests a long stream, and
    // the last two non-ASCII names.
    const std::vector<Attachment> files = {
        {"empty.bin", ""},
        {"one.bin", Bytes(1, 1)},
        {"line.bin", Bytes(57, 2)},
        {"line-and-one.bin", Bytes(58, 3)},
        {"big.bin", Bytes(5 * 1024 * 1024, 4)},
        {"r" + kEAcute + "sum" + kEAcute + ".txt", "latin name\r\n"},
        {kCyrillic + ".dat", Bytes(100, 5)},
    };
    // Each alone, then all in one message.
    for (const auto& f : files) {
        const ReceivedMessage m = Send({"-f", "alice@example.com", "-t", "bob@example.com", "-S", "one file",
                                        "--body", "see attached", "-a", File(f.name, f.bytes)});
        EXPECT_EQ(m.Top().content_type, "multipart/mixed");
        // Looked up by file name, which for the last two files is the non-ASCII name itself.
        const ReceivedPart* part = m.Attachment(f.name);
        ASSERT_NE(part, nullptr) << f.name;
        EXPECT_EQ(part->payload, f.bytes) << f.name;
        EXPECT_EQ(part->disposition, "attachment");
        EXPECT_TRUE(part->defects.empty()) << f.name;
        // The text part is expected at index 1 with the file after it, so at least three parts.
        ASSERT_GE(m.parts.size(), 3u);
        EXPECT_EQ(m.parts[1].payload, "see attached\r\n");
    }
    // The large one only once: reading it back is the slow part.
    std::vector<Attachment> several;
    // Of these files only the 5 MiB one is left out.
    for (const auto& f : files)
        if (f.bytes.size() < 1024 * 1024) several.push_back(f);
    std::vector<std::string> args = {"-f", "alice@example.com", "-t",     "bob@example.com",
                                     "-S", "Files " + kEAcute,  "--body", "all of them"};
    // No files are written here: the paths name those that File wrote in the loop above.
    for (const auto& f : several) args.insert(args.end(), {"-a", (dir / f.name).string()});
    const ReceivedMessage m = Send(args);
    // Two parts come before the files, the first and the text, then one per -a in the order given.
    ASSERT_EQ(m.parts.size(), several.size() + 2);
    EXPECT_EQ(m.parts[1].payload, "all of them\r\n");
    for (std::size_t i = 0; i < several.size(); ++i) {
        EXPECT_EQ(m.parts[i + 2].filename, several[i].name);
        EXPECT_EQ(m.parts[i + 2].payload, several[i].bytes) << several[i].name;
    }
    for (const auto& p : m.parts) EXPECT_TRUE(p.defects.empty());
}

TEST_F(RealServerTest, UuAndXxLayouts) {
    // 45 bytes fill one uuencoded line exactly and 58 go past it; the large file ends on a short
    // line, as 204807 = 4551 × 45 + 12.
    const std::vector<std::pair<std::string, std::string>> files = {{"zero.bin", ""},
                                                                    {"one.bin", Bytes(1, 6)},
                                                                    {"line.bin", Bytes(45, 7)},
                                                                    {"more.bin", Bytes(58, 8)},
                                                                    {"large.bin", Bytes(200 * 1024 + 7, 9)}};
    for (const char* layout : {"uue", "xxe"}) {
        std::vector<std::string> args = {
            "-f",     "alice@example.com", "-t",   "bob@example.com", "-S",
            "Layout", "--encoding",        layout, "--body",          "Body text\r\n.\r\nend"};
        for (const auto& f : files) args.insert(args.end(), {"-a", File(f.first, f.second)});
        const ReceivedMessage m = Send(args);
        const ReceivedPart& top = m.Top();
        // These layouts are not MIME: there is no Content-Type, and the blocks follow the body
        // text in the one payload.
        EXPECT_EQ(top.Header("Content-Type"), nullptr) << layout;
        // rfind from position 0 tests that the payload starts with this: the body, its CR LF and a
        // blank line, then the first block, for zero.bin.
        EXPECT_EQ(top.payload.rfind("Body text\r\n.\r\nend\r\n\r\nbegin 660 zero.bin\r\n", 0), 0u) << layout;
        ASSERT_EQ(top.uu_blocks.size(), files.size()) << layout;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const ReceivedUUBlock& b = top.uu_blocks[i];
            // uue must give uu blocks and xxe xx blocks, one per file in -a order.
            EXPECT_EQ(b.kind, std::string(layout) == "uue" ? "uu" : "xx");
            EXPECT_EQ(b.name, files[i].first);
            EXPECT_EQ(b.data, files[i].second) << layout << " " << files[i].first;
            // Each block, the empty one included, must be read whole and with no error.
            EXPECT_TRUE(b.complete);
            EXPECT_EQ(b.error, "");
        }
    }
}

}  // namespace smtpclt::cli
