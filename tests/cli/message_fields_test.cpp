// The header fields of smtpclt-send: -H, --header-file, --message-id,
// --in-reply-to and --references through --dry-run (what is written, what is
// refused before anything is sent), the address checks of the command line,
// the UU and XX layouts for a 7-bit server read back by Python's email
// package, and the envelope and Message-ID at a real server (aiosmtpd).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/support/ProgramRunner.h"
#include "cli/support/TempDir.h"
#include "common/Json.h"
#include "common/RealSmtpServer.h"

namespace smtpclt::cli {

using test::RealSmtpServer;
using test::ReceivedMessage;

namespace {

const std::string kEAcute = "\xC3\xA9";  // é in UTF-8

// The header lines of a --dry-run's output, continuation lines kept apart.
std::vector<std::string> HeaderLines(const std::string& data) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = data.find("\r\n", start)) != std::string::npos; start = end + 2) {
        if (end == start) break;
        lines.push_back(data.substr(start, end - start));
    }
    return lines;
}

int CountStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

// The dry run of a small message with the given options added.
ProgramResult DryRun(const std::vector<std::string>& options) {
    std::vector<std::string> args = {
        "--dry-run", "-f", "alice@example.com", "-t", "bob@example.com", "-S", "Given", "--body", "Hello"};
    args.insert(args.end(), options.begin(), options.end());
    return RunSend(args, "", {"TZ=UTC"});
}

}  // namespace

TEST(MessageFields, AcceptedFieldsAreWrittenInTheirPlace) {
    TempDir dir("smtpclt_fields_");
    const std::string block = dir.Write("fields.txt",
                                        "X-First: one\n"
                                        "\tcontinued\n"
                                        "\n"
                                        "X-Second: two\r\n");
    const std::string long_value =
        "word word word word word word word word word word word word word word end";
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> present;  // consecutive header lines, in this order
        std::vector<std::string> absent;   // no line starts with one of these
    } cases[] = {
        // Fields a message holds once replace the generated ones.
        {{"-H", "Subject: Other"}, {"Subject: Other"}, {"Subject: Given"}},
        {{"-H", "To: carol@example.com"}, {"To: carol@example.com"}, {"To: bob"}},
        {{"-H", "Date: Mon, 1 Jan 2024 00:00:00 +0000"}, {"Date: Mon, 1 Jan 2024 00:00:00 +0000"}, {}},
        {{"--message-id", "<Kept.Exactly@example.org>"}, {"Message-ID: <Kept.Exactly@example.org>"}, {}},
        {{"-H", "message-id: <lower@example.org>"}, {"Message-ID: <lower@example.org>"}, {}},
        {{"--in-reply-to", "<parent@example.org>", "--references",
          "<root@example.org>  <parent@example.org>"},
         {"In-Reply-To: <parent@example.org>", "References: <root@example.org>  <parent@example.org>"},
         {}},
        // Others are added, in the order given, after the generated ones.
        {{"-H", "X-Ticket: 1", "--header", "X-Ticket: 2", "--header=Keywords: a, b"},
         {"X-Library: smtpclt 1.0", "X-Ticket: 1", "X-Ticket: 2", "Keywords: a, b"},
         {}},
        // A header block: its folded field is one field again, refolded here.
        {{"--header-file", block, "-H", "X-Third: three"},
         {"X-First: one\tcontinued", "X-Second: two", "X-Third: three"},
         {}},
        // Non-ASCII text becomes encoded words in the message's charset.
        {{"-H", "X-Note: caf" + kEAcute}, {"X-Note: =?ISO-8859-1?Q?caf=E9?="}, {}},
        {{"-H", "X-Long: " + long_value},
         {"X-Long: word word word word word word word word word word word word word word", " end"},
         {}},
        // postmaster alone may go without a domain (RFC 5321 section 4.1.1.3).
        {{"-c", "postmaster"}, {"Cc: postmaster"}, {}},
    };
    for (const Case& c : cases) {
        const ProgramResult r = DryRun(c.options);
        ASSERT_EQ(r.status, 0) << c.options[1] << ": " << r.err;
        const std::vector<std::string> lines = HeaderLines(r.out);
        const auto first = std::find(lines.begin(), lines.end(), c.present.front());
        ASSERT_NE(first, lines.end()) << c.options[1] << "\n" << r.out;
        EXPECT_EQ(std::vector<std::string>(
                      first, first + std::min<std::ptrdiff_t>(lines.end() - first,
                                                              static_cast<std::ptrdiff_t>(c.present.size()))),
                  c.present)
            << r.out;
        for (const std::string& prefix : c.absent) EXPECT_EQ(CountStartingWith(lines, prefix), 0) << r.out;
        // Whatever replaced what: one of each field that occurs once.
        for (const char* once : {"From:", "To:", "Subject:", "Date:", "Message-ID:"})
            EXPECT_EQ(CountStartingWith(lines, once), 1) << once << "\n" << r.out;
    }
}

TEST(MessageFields, TheNewMessageIdTakesTheSendersDomainInAsciiForm) {
    const std::string from = "alice@b" + std::string("\xC3\xBC") + "cher.example";  // bücher.example
    const ProgramResult r = RunSend({"--dry-run", "-f", from, "-t", "bob@example.com", "--body", "x"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = HeaderLines(r.out);
    EXPECT_EQ(CountStartingWith(lines, "Message-ID:"), 1) << r.out;
    const auto id = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& line) { return line.rfind("Message-ID:", 0) == 0; });
    ASSERT_NE(id, lines.end());
    EXPECT_TRUE(
        std::regex_match(*id, std::regex(R"(Message-ID: <[a-z2-7]+\.[a-z2-7]{26}@xn--bcher-kva\.example>)")))
        << *id;
}

TEST(MessageFields, RefusedBeforeAnythingIsSent) {
    TempDir dir("smtpclt_fields_refused_");
    const std::string leading_continuation = dir.Write("bad.txt", " folded\nX-A: a\n");
    const std::string content_in_file = dir.Write("content.txt", "X-A: a\nContent-Type: text/html\n");
    struct Case {
        std::vector<std::string> options;
        std::string error;  // part of the error line
    } cases[] = {
        {{"-H", "X-A: one\r\ntwo"}, "header field X-A: CR or LF in its value"},
        {{"-H", "X-A: one\ntwo"}, "CR or LF"},
        {{"-H", "X-A: one\r"}, "CR or LF"},
        {{"-H", "Bad Name: x"}, "'Bad Name' must be printable ASCII without blanks"},
        {{"-H", "Na\xC3\xAFve: x"}, "must be printable ASCII"},
        {{"-H", "NoColon"}, "has no ':'"},
        {{"-H", ": value"}, "has no name"},
        {{"-H", "X-Empty:"}, "X-Empty has no value"},
        {{"-H", "Bcc: eve@example.com"}, "Bcc"},
        {{"-H", "Content-Type: text/html"}, "Content-Type is written from the body"},
        {{"-H", "content-transfer-encoding: 8bit"}, "content-transfer-encoding"},
        {{"-H", "MIME-Version: 1.0"}, "MIME-Version"},
        {{"--header-file", content_in_file}, "Content-Type"},
        {{"--header-file", leading_continuation}, "continuation"},
        {{"--message-id", "id@example.com"}, "'id@example.com' is not a Message-ID"},
        {{"--message-id", "<a b@example.com>"}, "not a Message-ID"},
        {{"-H", "Message-ID: <no-domain>"}, "not a Message-ID"},
        {{"--in-reply-to", "<x>"}, "In-Reply-To"},
        {{"--references", "<a@example.com> junk"}, "'junk' is not a Message-ID"},
        {{"-H", "Date: Montag, 1. J" + std::string("\xC3\xA4") + "nner"}, "Date must be ASCII"},
        // Option words are never values; every address needs a domain.
        {{"-c", "-f", "alice@example.com"}, "-c needs a value, but the next argument is the option -f"},
        {{"-S", "--html"}, "option --html"},
        {{"-c", "bob"}, "address 'bob' has no domain"},
        {{"-c", "carol@"}, "no domain"},
        {{"-H", "To: bob"}, "address 'bob' has no domain"},
        {{"-H", "Sender: Bob <bob>"}, "address 'bob' has no domain"},
    };
    for (const Case& c : cases) {
        const ProgramResult r = DryRun(c.options);
        EXPECT_EQ(r.status, 64) << c.options[1] << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.options[1];
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.options[1] << ": " << r.err;
        // One line, whatever the value held.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    }
    // A prepared message goes as it stands.
    const ProgramResult raw =
        RunSend({"--dry-run", "--raw", "-", "-f", "a@example.com", "-t", "b@example.com", "-H", "X-A: a"},
                "Subject: x\n\nbody\n");
    EXPECT_EQ(raw.status, 64);
    EXPECT_NE(raw.err.find("-H cannot be used with it"), std::string::npos) << raw.err;
    // The same check before a real send: nothing reaches the (absent) server.
    const ProgramResult send = RunSend({"-s", "127.0.0.1", "-p", "1", "-f", "a@example.com", "-t", "-f"});
    EXPECT_EQ(send.status, 64) << send.err;
}

// An account adds its fields to every message, the command line's after them.
TEST(MessageFields, AccountHeaderLinesRepeat) {
    TempDir dir("smtpclt_fields_account_");
    const std::string config = dir.Write("accounts.conf",
                                         "[account work]\n"
                                         "host = smtp.example.com\n"
                                         "header = X-Team: red\n"
                                         "header = Organization: Example Ltd\n");
    const ProgramResult r = DryRun({"--config", config, "--account", "work", "-H", "X-Team: blue"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = HeaderLines(r.out);
    const auto first = std::find(lines.begin(), lines.end(), "X-Team: red");
    ASSERT_NE(first, lines.end()) << r.out;
    EXPECT_EQ(std::vector<std::string>(first, lines.end()),
              (std::vector<std::string>{"X-Team: red", "Organization: Example Ltd", "X-Team: blue"}));
    // Any other key given twice is still refused.
    const std::string twice = dir.Write("twice.conf",
                                        "[account work]\n"
                                        "host = a.example.com\n"
                                        "host = b.example.com\n");
    const ProgramResult refused = DryRun({"--config", twice, "--account", "work"});
    EXPECT_EQ(refused.status, 78);
    EXPECT_NE(refused.err.find("'host' is given twice"), std::string::npos) << refused.err;
}

namespace {

// What Python's email package reads from a message (a UU or XX layout body):
// the transfer encoding, the decoded body, and each begin/end block decoded
// by the test server's reader.
struct ReadBack {
    std::string mime_version;
    std::string transfer_encoding;
    std::string body;
    std::vector<std::pair<std::string, std::string>> blocks;  // name, bytes
};

ReadBack ReadWithPython(const std::string& data) {
    TempDir dir("smtpclt_fields_python_");
    // The dry run's bytes follow DATA: the dot rule is undone first.
    const std::string message = dir.Write("message.eml", data);
    const std::string script =
        dir.Write("read.py",
                  "import base64, email, sys\n"
                  "sys.path.insert(0, sys.argv[1] + '/tests/servers')\n"
                  "from smtp_server import find_uu_blocks\n"
                  "raw = open(sys.argv[2], 'rb').read().replace(b'\\r\\n..', b'\\r\\n.')\n"
                  "m = email.message_from_bytes(raw)\n"
                  "payload = m.get_payload(decode=True)\n"
                  "b64 = lambda b: base64.b64encode(b).decode() or '-'\n"
                  "print(m['MIME-Version'] or '-')\n"
                  "print(m['Content-Transfer-Encoding'] or '-')\n"
                  "print(b64(payload))\n"
                  "for b in find_uu_blocks(payload):\n"
                  "    print(b['name_b64'] or '-', b['data_b64'] or '-')\n");
    const std::string command = "/usr/bin/python3 " + script + " " + SMTPCLT_SOURCE_DIR + " " + message;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_EQ(pipe ? ::pclose(pipe) : -1, 0) << out;
    std::istringstream lines(out);
    ReadBack back;
    std::string body;
    lines >> back.mime_version >> back.transfer_encoding >> body;
    const auto decode = [](const std::string& b64) { return b64 == "-" ? "" : test::DecodeBase64(b64); };
    back.body = decode(body);
    for (std::string name, bytes; lines >> name >> bytes;)
        back.blocks.emplace_back(decode(name), decode(bytes));
    return back;
}

}  // namespace

// 8-bit text in the UU or XX layout to a server without 8BITMIME (what the
// dry run shows): the body goes quoted-printable, declared, and a MIME
// reader gets the text and every block back byte for byte.
TEST(MessageFields, UuAndXxLayoutsOfEightBitTextGoQuotedPrintable) {
    TempDir dir("smtpclt_fields_uu_");
    std::string bytes;
    for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i * 37 % 256);  // '=' and blanks included
    const std::string file = dir.Write("data.bin", bytes);
    const std::string small = dir.Write("small.bin", std::string("\0=\xFF", 3));
    const std::string text = "Gr" + std::string("\xC3\xBC") + "\xC3\x9F" + "e\r\n.\r\nend ";
    for (const char* layout : {"uue", "xxe"}) {
        const ProgramResult r = RunSend({"--dry-run", "-f", "alice@example.com", "-t", "bob@example.com",
                                         "--encoding", layout, "--body", text, "-a", file, "-a", small},
                                        "", {"TZ=UTC"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Nothing 8-bit on the wire.
        for (char c : r.out) ASSERT_LT(static_cast<unsigned char>(c), 128u) << layout;
        const ReadBack back = ReadWithPython(r.out);
        EXPECT_EQ(back.mime_version, "1.0") << layout;
        EXPECT_EQ(back.transfer_encoding, "quoted-printable") << layout;
        // The text in the message's charset (ISO-8859-1), then the blocks.
        EXPECT_EQ(back.body.rfind("Gr\xFC\xDF"
                                  "e\r\n.\r\nend \r\n\r\nbegin ",
                                  0),
                  0u)
            << layout << back.body;
        ASSERT_EQ(back.blocks.size(), 2u) << layout << "\n" << r.out;
        EXPECT_EQ(back.blocks[0], std::make_pair(std::string("data.bin"), bytes)) << layout;
        EXPECT_EQ(back.blocks[1], std::make_pair(std::string("small.bin"), std::string("\0=\xFF", 3)))
            << layout;
    }
    // Plain ASCII text stays as it was: no MIME field at all.
    const ProgramResult ascii = RunSend({"--dry-run", "-f", "a@example.com", "-t", "b@example.com",
                                         "--encoding", "uue", "--body", "x", "-a", file});
    ASSERT_EQ(ascii.status, 0) << ascii.err;
    EXPECT_EQ(ascii.out.find("MIME-Version"), std::string::npos);
    EXPECT_EQ(ascii.out.find("Content-Transfer-Encoding"), std::string::npos);
}

// At a real server: the envelope follows the fields as finally written, the
// Message-ID is there once, and a given one arrives exactly.
TEST(MessageFields, RealServerGetsTheFieldsAndTheirEnvelope) {
    RealSmtpServer server;
    const ProgramResult r = RunSend({"-s",
                                     "127.0.0.1",
                                     "-p",
                                     std::to_string(server.Port()),
                                     "--helo",
                                     "client.test",
                                     "-f",
                                     "alice@example.com",
                                     "-t",
                                     "bob@example.com",
                                     "-H",
                                     "To: Carol <carol@example.com>",
                                     "-H",
                                     "Cc: dave@example.com",
                                     "-b",
                                     "eve@example.com",
                                     "--message-id",
                                     "<Given.1@example.com>",
                                     "-H",
                                     "X-Note: caf" + kEAcute,
                                     "--in-reply-to",
                                     "<parent@example.com>",
                                     "-S",
                                     "Re: plans",
                                     "--body",
                                     "Agreed."});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(server.WaitForMessages(1));
    const ReceivedMessage m = server.Messages().at(0);
    EXPECT_EQ(m.mail_from, "alice@example.com");
    EXPECT_EQ(m.rcpt_tos,
              (std::vector<std::string>{"carol@example.com", "dave@example.com", "eve@example.com"}));
    const auto& top = m.Top();
    int ids = 0;
    for (const auto& header : top.headers) ids += header.name == "Message-ID" ? 1 : 0;
    EXPECT_EQ(ids, 1);
    EXPECT_EQ(top.Header("Message-ID")->raw, "<Given.1@example.com>");
    EXPECT_EQ(top.Header("In-Reply-To")->raw, "<parent@example.com>");
    EXPECT_EQ(top.Header("To")->decoded, "\"Carol\" <carol@example.com>");
    EXPECT_EQ(top.Header("X-Note")->decoded, "caf" + kEAcute);
    EXPECT_EQ(top.Header("MIME-Version")->raw, "1.0");
    EXPECT_EQ(top.Header("Bcc"), nullptr);
    EXPECT_TRUE(top.defects.empty());

    // 8BITMIME offered: the UU layout's 8-bit text stays 8bit, as before.
    RealSmtpServer second;
    TempDir dir("smtpclt_fields_real_");
    const std::string file = dir.Write("f.bin", "=\x01\xFE");
    const ProgramResult uu =
        RunSend({"-s", "127.0.0.1", "-p", std::to_string(second.Port()), "-f", "alice@example.com", "-t",
                 "bob@example.com", "--encoding", "uue", "--body", "caf" + kEAcute, "-a", file});
    ASSERT_EQ(uu.status, 0) << uu.err;
    ASSERT_TRUE(second.WaitForMessages(1));
    const ReceivedMessage eight = second.Messages().at(0);
    EXPECT_EQ(eight.Top().transfer_encoding, "8bit");
    ASSERT_EQ(eight.Top().uu_blocks.size(), 1u);
    EXPECT_EQ(eight.Top().uu_blocks[0].data, "=\x01\xFE");
    // Its own id: a new one in the sender's domain.
    EXPECT_TRUE(std::regex_match(eight.Top().Header("Message-ID")->raw,
                                 std::regex(R"(<[a-z2-7]+\.[a-z2-7]{26}@example\.com>)")));
}

}  // namespace smtpclt::cli
