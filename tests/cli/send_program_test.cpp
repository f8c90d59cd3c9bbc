// smtpclt-send as a program: exit statuses and the one-line error, --dry-run
// against the two layouts of a sent message, and --trace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "cli/SendProgram.h"
#include "cli/support/ProgramRunner.h"
#include "cli/support/SendArgs.h"
#include "cli/support/TempDir.h"
#include "common/FakeServer.h"
#include "mime/Base64Encoder.h"

namespace smtpclt::cli {

using mime::Base64Encoder;
using mime::EncodeTextByClass;
using test::FakeServer;

namespace {

namespace fs = std::filesystem;

// A loopback port nothing listens on.
int ClosedPort() {
    // Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back.
    // After close nothing listens there, so a connect is refused unless another process takes the
    // port in the meantime.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Splits on CR LF and drops the separators. For example "a\r\nb\r\n" gives {"a", "b"}. A trailing
// piece without CR LF, as in "a\r\nb", fails the expectation and is left out of the result.
std::vector<std::string> SplitCrLf(const std::string& data) {
    std::vector<std::string> lines;
    std::size_t start = 0, end;
    while ((end = data.find("\r\n", start)) != std::string::npos) {
        lines.push_back(data.substr(start, end - start));
        start = end + 2;
    }
    EXPECT_EQ(start, data.size()) << "data does not end with CR LF";
    return lines;
}

// Server scripts up to the point each fails.
FakeServer& Greet(FakeServer& s) {
    // Ends after the EHLO reply offering AUTH LOGIN. Sends without -u do not log in, so they go
    // straight from RSET to MAIL.
    return s.Send("220 fake").ReadLine().Send("250-fake").Send("250 AUTH LOGIN");
}

}  // namespace

TEST(SendProgram, SentMessageExitsZeroAndSaysNothing) {
    FakeServer s;
    Greet(s).Expect("RSET").Send("250 ok").Expect("MAIL FROM:<alice@example.com>").Send("250 ok");
    s.Expect("RCPT TO:<bob@example.com>")
        .Send("250 ok")
        .Expect("DATA")
        .Send("354 go")
        .ReadData()
        .Send("250 ok");
    s.Expect("QUIT");
    s.Start();
    ProgramResult r = RunSend(SendArgs(s.Port()));
    s.Wait();
    EXPECT_EQ(r.status, 0) << r.err;
    // A sent message leaves both stdout and stderr empty.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(s.Errors().empty());
}

TEST(SendProgram, ServerRefusalsAndBrokenSessions) {
    struct Case {
        const char* what;
        std::function<void(FakeServer&)> script;
        std::vector<std::string> extra;
        int status;
        std::string err;
    } cases[] = {
        {"4xx",
         [](FakeServer& s) {
             // ReadLine takes the MAIL line whatever its address. The 451 gives the
             // temporary-failure status, and the error keeps only the text, without the code.
             Greet(s).Expect("RSET").Send("250 ok").ReadLine().Send("451 try later").Expect("QUIT");
         },
         {},
         75,
         "smtpclt-send: try later\n"},
        {"5xx",
         [](FakeServer& s) {
             // The two ReadLines take MAIL and RCPT. The two lines of the 550 reply are joined
             // with "; ", and the refused recipient is named after them.
             Greet(s)
                 .Expect("RSET")
                 .Send("250 ok")
                 .ReadLine()
                 .Send("250 ok")
                 .ReadLine()
                 .Send("550-No such")
                 .Send("550 user here");
             s.Expect("QUIT");
         },
         {},
         76,
         "smtpclt-send: No such; user here (recipient bob@example.com)\n"},
        {"greeting refused",
         [](FakeServer& s) { s.Send("554 not you").Expect("QUIT"); },
         {},
         76,
         "smtpclt-send: not you\n"},
        {"reply never ends",
         [](FakeServer& s) {
             std::string flood;
             // 1500 continuation lines and no final line, so the reply never ends and the client
             // gives up with "Reply too long.".
             for (int i = 0; i < 1500; ++i) flood += "250-more\r\n";
             s.Send("220 fake").ReadLine().SendRaw(flood).Expect("QUIT");
         },
         {},
         76,
         "smtpclt-send: Reply too long.\n"},
        {"login refused",
         [](FakeServer& s) {
             Greet(s)
                 .Expect("RSET")
                 .Send("250 ok")
                 .Expect("AUTH LOGIN")
                 .Send("334 x")
                 .ReadLine()
                 .Send("334 x");
             // The two ReadLines take the encoded user name and password sent in answer to each
             // 334 challenge.
             s.ReadLine().Send("535 Authentication failed").Expect("QUIT");
         },
         {"-u", "joe"},
         77,
         "smtpclt-send: Authentication failed\n"
         "hint: check the user name and password; some providers require an app password or OAuth "
         "(--auth xoauth2).\n"},
        {"closed mid-session",
         [](FakeServer& s) { Greet(s).Expect("RSET").Close(); },
         {},
         74,
         "smtpclt-send: Connection Closed Gracefully.\n"},
        {"silent server",
         [](FakeServer& s) { s.Send("220 fake").ReadLine().Silent(); },
         {"--read-timeout", "300"},
         74,
         "smtpclt-send: Read Timeout\n"},
    };
    for (const auto& c : cases) {
        FakeServer s;
        c.script(s);
        s.Start();
        auto args = SendArgs(s.Port());
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ProgramResult r = RunSend(args, "", {"SMTPCLT_PASSWORD=pw"});
        s.Wait();
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        // Each error is compared whole, hint included where one is due.
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

TEST(SendProgram, FailuresBeforeTheSession) {
    TempDir dir;
    const int closed = ClosedPort();
    const std::string port = std::to_string(closed);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string err_start;
    } cases[] = {
        {"no server", {"-t", "b@x.test", "--body", "x"}, 64, "smtpclt-send: no server given"},
        {"bad port",
         {"-s", "127.0.0.1", "-p", "2.5", "--body", "x"},
         64,
         "smtpclt-send: -p: '2.5' is not a valid integer value"},
        {"malformed address",
         {"-s", "127.0.0.1", "-p", port, "-t", "<b@x.test> c@x.test", "--body", "x"},
         64,
         "smtpclt-send: @ Outside address"},
        {"missing attachment",
         {"-s", "127.0.0.1", "-p", port, "-a", dir.Path("none.bin"), "--body", "x"},
         66,
         "smtpclt-send: Cannot open file \"" + dir.Path("none.bin") + "\". "},
        {"missing body file",
         {"-s", "127.0.0.1", "-p", port, "--body-file", dir.Path("none.txt")},
         66,
         "smtpclt-send: Cannot open file"},
        {"missing password file",
         {"-s", "127.0.0.1", "-p", port, "-u", "joe", "--password-file", dir.Path("pw"), "--body", "x"},
         66,
         "smtpclt-send: Cannot open file"},
        {"no password at all",
         {"-s", "127.0.0.1", "-p", port, "-u", "joe", "--body", "x"},
         64,
         "smtpclt-send: no password for --user"},
        {"refused",
         {"-s", "127.0.0.1", "-p", port, "--body", "x"},
         69,
         "smtpclt-send: Socket Error # 10061; Connection refused."},
    };
    // These cases fail on the options, the files or the connect, so no server is started.
    for (const auto& c : cases) {
        ProgramResult r = RunSend(c.args);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        // Only the start of the error is fixed. Paths and reasons can follow, but the count below
        // keeps it to one line.
        EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << c.what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
    }
    // --help and --version go to stdout.
    ProgramResult help = RunSend({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--dry-run"), std::string::npos);
    // The version line goes to stdout with exit status 0.
    EXPECT_EQ(RunSend({"--version"}).out, "smtpclt-send 1.0\n");
}

// A name that cannot be a host name (an empty label) is not found without
// asking the system, so no real lookup is made here.
TEST(SendProgram, UnknownHostExits68) {
    // RunSendProgram runs inside the test process, so its stderr is captured here instead of
    // through RunSend.
    testing::internal::CaptureStderr();
    const int status = RunSendProgram({"-s", "mail..unknown.test", "--body", "x", "-t", "b@x.test"});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 68);
    EXPECT_EQ(err, "smtpclt-send: Socket Error # 11001; Host not found.\n");
}

TEST(SendProgram, TraceShowsTheDialogueButNeverTheLogin) {
    TempDir dir;
    const std::string password = "pa55-w0rd";
    const std::string password_file = dir.Write("pw", password + "\n");
    FakeServer s;
    // The two 334 texts are the server's prompts. The client answers each with a line the server
    // checks against the base64 of joe and of the password.
    Greet(s).Expect("RSET").Send("250 ok").Expect("AUTH LOGIN").Send("334 VXNlcm5hbWU6");
    s.Expect(EncodeTextByClass<Base64Encoder>("joe")).Send("334 UGFzc3dvcmQ6");
    s.Expect(EncodeTextByClass<Base64Encoder>(password)).Send("235 ok");
    s.ReadLine().Send("250 ok").ReadLine().Send("250 ok").Expect("DATA").Send("354 go").ReadData().Send(
        "250 ok");
    s.Expect("QUIT");
    s.Start();
    auto args = SendArgs(s.Port());
    args.insert(args.end(), {"-u", "joe", "--password-file", password_file, "--trace", "--helo", "me.test"});
    ProgramResult r = RunSend(args);
    s.Wait();
    EXPECT_EQ(r.status, 0) << r.err;
    // Both LOGIN answers show as "> ****", and every other line of the dialogue is kept as sent
    // and received.
    EXPECT_EQ(r.err,
              "< 220 fake\n> EHLO me.test\n< 250-fake\n< 250 AUTH LOGIN\n> RSET\n< 250 ok\n> AUTH LOGIN\n"
              "< 334 VXNlcm5hbWU6\n> ****\n< 334 UGFzc3dvcmQ6\n> ****\n< 235 ok\n"
              "> MAIL FROM:<alice@example.com>\n< 250 ok\n> RCPT TO:<bob@example.com>\n< 250 ok\n> DATA\n"
              "< 354 go\n> .\n< 250 ok\n> QUIT\n");
    EXPECT_EQ(r.err.find(password), std::string::npos);
    // Neither the clear password nor its base64 form appears anywhere in the trace.
    EXPECT_EQ(r.err.find(EncodeTextByClass<Base64Encoder>(password)), std::string::npos);

    // The password from the environment is hidden the same way, also when refused.
    FakeServer refused;
    Greet(refused).Expect("RSET").Send("250 ok").Expect("AUTH LOGIN").Send("334 x").ReadLine().Send("334 x");
    refused.ReadLine().Send("535 no").Expect("QUIT");
    refused.Start();
    args = SendArgs(refused.Port());
    args.insert(args.end(), {"-u", "joe", "--trace"});
    r = RunSend(args, "", {"SMTPCLT_PASSWORD=" + password});
    refused.Wait();
    EXPECT_EQ(r.status, 77);
    EXPECT_EQ(r.err.find(password), std::string::npos);
    EXPECT_EQ(r.err.find(EncodeTextByClass<Base64Encoder>(password)), std::string::npos);
    // After the masked answers the trace shows the 535 and QUIT, and then the error line, without
    // its code, follows on the same stream.
    EXPECT_NE(r.err.find("> ****\n< 535 no\n> QUIT\nsmtpclt-send: no\n"), std::string::npos) << r.err;
}

TEST(SendProgram, DryRunUnderAJapaneseLocaleWritesWhatItLabels) {
    // Both strings are UTF-8 byte sequences, 9 bytes and 15 bytes long.
    const std::string nihongo = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // 日本語
    const std::string konnichiwa = "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF";
    const ProgramResult r = RunSend(
        {"--dry-run", "-f", "a@example.com", "-t", "b@example.com", "-S", nihongo, "--body", konnichiwa}, "",
        {"LANG=ja_JP.UTF-8", "LC_ALL=ja_JP.UTF-8", "TZ=UTC"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = SplitCrLf(r.out);
    // Each of the 9 subject bytes becomes one =XX escape in a Q-encoded word labelled UTF-8.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Subject: =?UTF-8?Q?=E6=97=A5=E6=9C=AC=E8=AA=9E?="),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "\tcharset=\"utf-8\""), lines.end());
    // The body as given, no conversion; quoted-printable, as for a server that offers no 8BITMIME.
    EXPECT_EQ(lines.back(), "=E3=81=93=E3=82=93=E3=81=AB=E3=81=A1=E3=81=AF");
}

// --dry-run prints what would follow DATA; the two layouts a window sends.
TEST(SendProgram, DryRunPlainTextLayout) {
    // "--body-file -" reads the body from stdin. Its middle line is a lone "." that must come out
    // doubled.
    ProgramResult r =
        RunSend({"--dry-run", "-f", "alice@example.com", "--from-name", "Alice Smith", "-t",
                 "Bob <bob@example.com>", "-S", "Greetings", "-r", "replies@example.com", "--body-file", "-"},
                "first line\n.\nlast line\n", {"TZ=UTC"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = SplitCrLf(r.out);
    ASSERT_EQ(lines.size(), 15u) << r.out;  // no final "." line: that is the session's
    // The +0000 offset follows from TZ=UTC. The line is then replaced so the full comparison
    // ignores the time.
    EXPECT_TRUE(
        std::regex_match(lines[7], std::regex(R"(Date: \w{3}, \d{1,2} \w{3} \d{4} \d\d:\d\d:\d\d \+0000)")))
        << lines[7];
    lines[7] = "Date";
    // A new id each time, in the sender's domain.
    EXPECT_TRUE(
        std::regex_match(lines[8], std::regex(R"(Message-ID: <[a-z2-7]+\.[a-z2-7]{26}@example\.com>)")))
        << lines[8];
    lines[8] = "Message-ID";
    // The display names come out quoted. The expected list also fixes the header order, with
    // Reply-To before Date.
    const std::vector<std::string> expected = {"From: \"Alice Smith\" <alice@example.com>",
                                               "Subject: Greetings",
                                               "To: \"Bob\" <bob@example.com>",
                                               "Content-Type: text/plain;",
                                               "\tcharset=\"iso-8859-1\"",
                                               "MIME-Version: 1.0",
                                               "Reply-To: replies@example.com",
                                               "Date",
                                               "Message-ID",
                                               "X-Priority: 3",
                                               "X-Library: smtpclt 1.0",
                                               "",
                                               "first line",
                                               "..",
                                               "last line"};
    EXPECT_EQ(lines, expected);

    // Without sender, subject, recipients or body: the lines that are always there, and one blank body line.
    r = RunSend({"--dry-run", "--body", ""}, "", {"TZ=UTC"});
    ASSERT_EQ(r.status, 0) << r.err;
    lines = SplitCrLf(r.out);
    // 9 lines: five header lines (Content-Type and its charset line, MIME-Version, Date and
    // Message-ID), X-Priority, X-Library, the blank line ending the headers, and the empty body's
    // one blank line.
    ASSERT_EQ(lines.size(), 9u) << r.out;
    EXPECT_EQ(lines[0], "Content-Type: text/plain;");
    EXPECT_EQ(lines[1], "\tcharset=\"iso-8859-1\"");
    EXPECT_EQ(lines[2], "MIME-Version: 1.0");
    EXPECT_EQ(lines[3].rfind("Date: ", 0), 0u);
    // Without a sender the id takes the host's name.
    EXPECT_EQ(lines[4].rfind("Message-ID: <", 0), 0u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()),
              (std::vector<std::string>{"X-Priority: 3", "X-Library: smtpclt 1.0", "", ""}));
}

TEST(SendProgram, DryRunHtmlWithOneFileLayout) {
    TempDir dir;
    std::string bytes;
    // The byte values i*7 wrap past 127, giving 100 bytes that are not text, so the attachment is
    // sent as base64.
    for (int i = 0; i < 100; ++i) bytes += static_cast<char>(i * 7);
    const std::string file = dir.Write("report.bin", bytes);
    ProgramResult r = RunSend({"--dry-run", "-f", "alice@example.com", "-t", "bob@example.com", "-S",
                               "Report", "--html", "--body", "<p>see file</p>", "-a", file},
                              "", {"TZ=UTC"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = SplitCrLf(r.out);
    // 31 lines, with the attachment taking two base64 lines.
    ASSERT_EQ(lines.size(), 31u) << r.out;
    EXPECT_EQ(lines[7].rfind("Date: ", 0), 0u);
    lines[7] = "Date";
    // Only the domain of the id is checked here.
    EXPECT_TRUE(std::regex_match(lines[8], std::regex(R"(Message-ID: <[^@<> ]+@example\.com>)"))) << lines[8];
    lines[8] = "Message-ID";
    const std::vector<std::string> expected = {
        "From: alice@example.com",
        "Subject: Report",
        "To: bob@example.com",
        "Content-Type: multipart/mixed;",
        " boundary=\"=_NextPart_2rfkojqesadvnqw3nerasdf\";",
        "\tcharset=\"iso-8859-1\"",
        "MIME-Version: 1.0",
        "Date",
        "Message-ID",
        "X-Priority: 3",
        "X-Library: smtpclt 1.0",
        "",
        "This is a multi-part message in MIME format",
        "",
        "--=_NextPart_2rfkojqesadvnqw3nerasdf",
        "Content-Type: text/html",
        "Content-Transfer-Encoding: 7bit",
        "",
        "<p>see file</p>",
        "",
        "--=_NextPart_2rfkojqesadvnqw3nerasdf",
        "Content-Type: application/octet-stream;",
        "        name=\"report.bin\"",
        "Content-Transfer-Encoding: base64",
        "Content-Disposition: attachment;",
        "        filename=\"report.bin\"",
        "",
        EncodeTextByClass<Base64Encoder>(bytes.substr(0, 57)),
        EncodeTextByClass<Base64Encoder>(bytes.substr(57)),
        "",
        "--=_NextPart_2rfkojqesadvnqw3nerasdf--",
    };
    EXPECT_EQ(lines, expected);
}

}  // namespace smtpclt::cli
