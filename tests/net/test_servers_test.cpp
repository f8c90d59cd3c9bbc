// The test servers themselves, driven by a plain POSIX socket client, so the
// SMTP tests built on them can trust what they record.
#include <arpa/inet.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/FakeServer.h"
#include "common/RealSmtpServer.h"

namespace smtpclt::net {

using test::FakeServer;
using test::RealSmtpServer;
using test::ReceivedMessage;
using test::ReceivedPart;

namespace {

// A blocking loopback client whose every read is bounded.
class LineClient {
public:
    // An address containing ':' is treated as IPv6. The connect blocks, and a failure of either
    // socket or connect raises std::runtime_error.
    explicit LineClient(int port, const char* address = "127.0.0.1") {
        sockaddr_storage ss{};
        socklen_t len;
        if (std::string(address).find(':') != std::string::npos) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET6, address, &a->sin6_addr);
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET, address, &a->sin_addr);
            len = sizeof *a;
        }
        fd_ = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0)
            throw std::runtime_error("connect failed");
    }
    ~LineClient() { Close(); }
    // Safe to call twice: the descriptor is set to -1 after closing, so the destructor does not
    // close it again.
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    void Send(const std::string& bytes) {
        // The whole buffer must go out in one send call. A short send fails the test and returns
        // from Send.
        ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    void SendLine(const std::string& line) { Send(line + "\r\n"); }

    // One line without CR LF; "<closed>" at the end, "<timeout>" after ms.
    std::string ReadLine(int ms = 5000) {
        for (;;) {
            // Complete lines already buffered are served before any new read, so several lines
            // that arrived in one packet are handed out one at a time.
            auto lf = buf_.find("\r\n");
            if (lf != std::string::npos) {
                std::string line = buf_.substr(0, lf);
                buf_.erase(0, lf + 2);
                return line;
            }
            pollfd p{fd_, POLLIN, 0};
            // A poll error is also reported as "<timeout>". Each wait may take up to ms, so a line
            // arriving in pieces can take longer than ms overall.
            if (poll(&p, 1, ms) <= 0) return "<timeout>";
            char buf[4096];
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return "<closed>";
            buf_.append(buf, static_cast<std::size_t>(n));
        }
    }
    // A whole reply: lines up to the one whose fourth character is a blank.
    std::vector<std::string> ReadReply() {
        std::vector<std::string> lines;
        // The loop stops at any line shorter than 4 characters or whose fourth character is not
        // '-'. With "250-fake" then "250 AUTH LOGIN" it takes two lines. "<timeout>" and
        // "<closed>" also stop it. Stopping at 100 lines keeps a runaway reply from looping
        // forever.
        for (int i = 0; i < 100; ++i) {
            lines.push_back(ReadLine());
            const std::string& l = lines.back();
            if (l.size() < 4 || l[3] != '-') break;
        }
        return lines;
    }
    // The first three characters of the reply's last line. A timed-out reply gives "<ti", which
    // fails any code comparison.
    std::string Code() { return ReadReply().back().substr(0, 3); }

private:
    int fd_ = -1;
    std::string buf_;
};

// A multipart message with a quoted-printable text part and a base64 attachment. The text part
// holds a line that is already dot-stuffed as on the wire and two begin/end blocks. The tests send
// it as is and check what the server decoded.
const std::string kMessage =
    "From: a@example.com\r\n"
    "To: b@example.com\r\n"
    "Subject: =?iso-8859-1?q?Gr=FC=DFe?=\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"=_b\"\r\n"
    "\r\n"
    "--=_b\r\n"
    "Content-Type: text/plain; charset=\"iso-8859-1\"\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "caf=E9\r\n"
    "..starts with a dot\r\n"
    "begin 660 cat.txt\r\n"
    "#0V%T\r\n"
    "`\r\n"
    "end\r\n"
    "begin 660 cat.xx\r\n"
    "1Eq3o\r\n"
    "+\r\n"
    "end\r\n"
    "--=_b\r\n"
    "Content-Type: application/octet-stream; name=\"f.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=\"f.bin\"\r\n"
    "\r\n"
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4\r\n"
    "OTo7PD0+P0BBQkNERQ==\r\n"
    "--=_b--\r\n";

// Bytes 0 through n-1, so FirstBytes(3) is "\x00\x01\x02".
std::string FirstBytes(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
    return s;
}

// A missing /proc entry counts as gone. Otherwise the state letter sits two characters after the
// last ')', because the command name in parentheses may itself contain ')'. A zombie ('Z') no
// longer runs, so it also counts as gone.
bool ProcessGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace

TEST(FakeServer, PlaysADialogueAndRecordsEveryByte) {
    FakeServer server;
    // The script is built by chaining before Start. Each step either replies with a line or checks
    // or consumes what the client sends, in this order.
    server.Send("220 fake ESMTP")
        .Expect("EHLO client.test")
        .Send("250-fake")
        .Send("250 AUTH LOGIN")
        .ExpectPrefix("MAIL FROM:")
        .Send("250 ok")
        .ReadUntil("DATA")
        .Send("354 go on")
        .ReadData()
        .Send("250 queued")
        .Expect("QUIT")
        .Send("221 bye");
    server.Start();

    LineClient c(server.Port());
    EXPECT_EQ(c.Code(), "220");
    c.SendLine("EHLO client.test");
    EXPECT_EQ(c.ReadReply(), (std::vector<std::string>{"250-fake", "250 AUTH LOGIN"}));
    c.SendLine("MAIL FROM:<a@example.com>");
    EXPECT_EQ(c.Code(), "250");
    // Both commands go in one write. RCPT gets no reply of its own here because the script's
    // ReadUntil("DATA") reads past it, so the next reply the client sees is 354.
    c.Send("RCPT TO:<b@example.com>\r\nDATA\r\n");
    EXPECT_EQ(c.Code(), "354");
    // The data contains a dot-stuffed line, a bare LF and ".\n". None of these may end the data;
    // only the ".\r\n" sent after it does.
    const std::string data = "Subject: x\r\n\r\n..dot\r\nbare\nlf\r\n.\n\r\n";
    c.Send(data + ".\r\n");
    EXPECT_EQ(c.Code(), "250");
    c.SendLine("QUIT");
    EXPECT_EQ(c.Code(), "221");
    // After 221 the script has ended, so the server closes and the client reads end of stream.
    EXPECT_EQ(c.ReadLine(), "<closed>");
    // The client closes before Wait, so the server side is not left waiting on an open socket.
    c.Close();
    server.Wait();

    EXPECT_TRUE(server.Errors().empty());
    EXPECT_EQ(server.Received(),
              "EHLO client.test\r\nMAIL FROM:<a@example.com>\r\nRCPT TO:<b@example.com>\r\nDATA\r\n" + data +
                  ".\r\nQUIT\r\n");
    // The data as on the wire: dot rule kept, bare LF kept, and ".\n" is no end.
    EXPECT_EQ(server.Data(), std::vector<std::string>{data});
    EXPECT_EQ(server.ReceivedLines().front(), "EHLO client.test");
    EXPECT_NE(server.Transcript().find("S: 250-fake\nS: 250 AUTH LOGIN\nC: MAIL FROM:<a@example.com>\n"),
              std::string::npos)
        << server.Transcript();
}

TEST(FakeServer, ReportsALineThatDoesNotMatch) {
    // The server reports mismatches as non-fatal gtest failures, possibly from its own thread. The
    // macro requires exactly one such failure whose text contains the given substring.
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
        {
            FakeServer server;
            server.Send("220 hi").Expect("EHLO a").Send("250 ok");
            server.Start();
            LineClient c(server.Port());
            c.ReadLine();
            c.SendLine("HELO b");
            c.ReadLine();
            c.Close();
            server.Wait();
            EXPECT_EQ(server.Errors().size(), 1u);
        },
        "expected C: EHLO a");
}

TEST(FakeServer, ReportsAClientThatClosesEarly) {
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
        {
            FakeServer server;
            server.Send("220 hi").Expect("QUIT");
            server.Start();
            {
                LineClient c(server.Port());
                c.ReadLine();
            }
            server.Wait();
        },
        "the client closed while waiting for C: QUIT");
}

TEST(FakeServer, ClosesMidSessionAndKeepsSilent) {
    FakeServer server;
    server.Send("220 hi").Expect("NOOP").Close();
    // NextConnection starts the script for the second accepted connection. Silent keeps that
    // connection open without replying.
    server.NextConnection().Send("220 hi").Expect("EHLO x").Silent();
    server.Start();

    LineClient first(server.Port());
    EXPECT_EQ(first.ReadLine(), "220 hi");
    first.SendLine("NOOP");
    EXPECT_EQ(first.ReadLine(), "<closed>");

    LineClient second(server.Port());
    EXPECT_EQ(second.ReadLine(), "220 hi");
    second.SendLine("EHLO x");
    // A short 200 ms wait is enough to show that no reply follows EHLO.
    EXPECT_EQ(second.ReadLine(200), "<timeout>");
    second.SendLine("QUIT");  // recorded, though nobody answers
    second.Close();           // ends the silence
    server.Wait();
    EXPECT_EQ(server.Connections(), 2u);
    // Connections are indexed from 0, so 1 is the second client, and everything it sent is
    // recorded even without replies.
    EXPECT_EQ(server.Received(1), "EHLO x\r\nQUIT\r\n");
    EXPECT_TRUE(server.Errors().empty());
}

TEST(FakeServer, SendsRawBytesAndListensOnIPv6Loopback) {
    std::unique_ptr<FakeServer> server;
    try {
        // Binds ::1 on the fixed port 5000. Construction throws std::runtime_error when that
        // cannot be bound, and the test is then skipped rather than failed.
        server = std::make_unique<FakeServer>(FakeServer::Options{"::1", 5000});
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    // Two reply lines go out as one raw write, and ReadReply must still split them into two lines.
    server->SendRaw("220-a\r\n220 b\r\n").Expect("QUIT");
    server->Start();
    LineClient c(server->Port(), "::1");
    EXPECT_EQ(c.ReadReply(), (std::vector<std::string>{"220-a", "220 b"}));
    c.SendLine("QUIT");
    c.Close();
    server->Wait();
    EXPECT_TRUE(server->Errors().empty());
}

// No assertions here: the test passes only if destroying a started server that never got a client
// finishes without reporting a failure.
TEST(FakeServer, DestroyedBeforeAnyConnectionStopsWithoutAFailure) {
    FakeServer server;
    server.Send("220 never seen");
    server.Start();
}

TEST(RealSmtpServer, StoresTheEnvelopeTheDataAndTheDecodedParts) {
    // This server runs without a Start call and is ready once constructed.
    RealSmtpServer server;
    LineClient c(server.Port());
    EXPECT_EQ(c.Code(), "220");
    c.SendLine("EHLO client.test");
    std::vector<std::string> ehlo = c.ReadReply();
    // AUTH LOGIN PLAIN must be advertised as a continuation line, not as the last line of the EHLO
    // reply.
    EXPECT_NE(std::find(ehlo.begin(), ehlo.end(), "250-AUTH LOGIN PLAIN"), ehlo.end());
    c.SendLine("AUTH LOGIN");
    EXPECT_EQ(c.Code(), "334");
    c.SendLine("dGVzdGVy");  // tester
    EXPECT_EQ(c.Code(), "334");
    c.SendLine("czNjcmV0IQ==");  // s3cret!
    EXPECT_EQ(c.Code(), "235");
    c.SendLine("MAIL FROM:<a@example.com>");
    EXPECT_EQ(c.Code(), "250");
    c.SendLine("RCPT TO:<b@example.com>");
    EXPECT_EQ(c.Code(), "250");
    c.SendLine("RCPT TO:<c@example.com>");
    EXPECT_EQ(c.Code(), "250");
    c.SendLine("DATA");
    EXPECT_EQ(c.Code(), "354");
    c.Send(kMessage + ".\r\n");
    EXPECT_EQ(c.Code(), "250");
    c.SendLine("QUIT");
    EXPECT_EQ(c.Code(), "221");

    auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    const ReceivedMessage& m = messages[0];
    EXPECT_EQ(m.mail_from, "a@example.com");
    EXPECT_EQ(m.rcpt_tos, (std::vector<std::string>{"b@example.com", "c@example.com"}));
    EXPECT_EQ(m.auth_user, "tester");
    EXPECT_EQ(m.helo, "client.test");
    // Delivered data has the dot rule undone; the session keeps the wire bytes.
    std::string delivered = kMessage;
    // Replacing ".." with "." undoes the dot stuffing on the one stuffed line. That is the only
    // difference expected between the wire bytes and the delivered data.
    delivered.replace(delivered.find("..starts"), 2, ".");
    EXPECT_EQ(m.data, delivered);
    // The session transcript keeps the data exactly as sent, still stuffed and with the
    // terminating dot.
    EXPECT_NE(m.session.find("DATA\r\n" + kMessage + ".\r\n"), std::string::npos);

    // Three parts are expected: the multipart top and its two children.
    ASSERT_EQ(m.parts.size(), 3u);
    EXPECT_EQ(m.Top().content_type, "multipart/mixed");
    // The header is looked up as "subject" here and as "Subject" below, so the lookup must ignore
    // case.
    ASSERT_NE(m.Top().Header("subject"), nullptr);
    EXPECT_EQ(m.Top().Header("Subject")->raw, "=?iso-8859-1?q?Gr=FC=DFe?=");
    EXPECT_EQ(m.Top().Header("Subject")->decoded,
              "Gr\xC3\xBC\xC3\x9F"
              "e");
    const ReceivedPart& text = m.parts[1];
    EXPECT_EQ(text.charset, "iso-8859-1");
    EXPECT_EQ(text.transfer_encoding, "quoted-printable");
    // The first 26 bytes are the first two lines after quoted-printable decoding, with the leading
    // dot already removed from the second.
    EXPECT_EQ(text.payload.substr(0, 26), "caf\xE9\r\n.starts with a dot\r\n");
    ASSERT_EQ(text.uu_blocks.size(), 2u);
    EXPECT_EQ(text.uu_blocks[0].kind, "uu");
    EXPECT_EQ(text.uu_blocks[0].name, "cat.txt");
    EXPECT_EQ(text.uu_blocks[0].mode, "660");
    EXPECT_EQ(text.uu_blocks[0].data, "Cat");
    EXPECT_EQ(text.uu_blocks[1].kind, "xx");
    EXPECT_EQ(text.uu_blocks[1].data, "Cat");
    EXPECT_TRUE(text.uu_blocks[1].complete);
    const ReceivedPart* file = m.Attachment("f.bin");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->disposition, "attachment");
    // The base64 body must decode to the bytes 0 through 69 with no recorded defects.
    EXPECT_EQ(file->payload, FirstBytes(70));
    EXPECT_TRUE(file->defects.empty());
}

TEST(RealSmtpServer, RefusesAWrongPasswordAndMailBeforeLoginWhenRequired) {
    RealSmtpServer::Options options;
    options.auth_required = true;
    RealSmtpServer server(options);
    LineClient c(server.Port());
    EXPECT_EQ(c.Code(), "220");
    c.SendLine("EHLO client.test");
    c.ReadReply();
    c.SendLine("MAIL FROM:<a@example.com>");
    // With auth_required set, MAIL before a successful AUTH is refused with 530.
    EXPECT_EQ(c.Code(), "530");
    c.SendLine("AUTH LOGIN");
    EXPECT_EQ(c.Code(), "334");
    c.SendLine("dGVzdGVy");
    EXPECT_EQ(c.Code(), "334");
    c.SendLine("d3Jvbmc=");  // wrong
    // A wrong password ends AUTH LOGIN with 535, and no mail is stored afterwards.
    EXPECT_EQ(c.Code(), "535");
    c.SendLine("QUIT");
    EXPECT_EQ(c.Code(), "221");
    EXPECT_TRUE(server.Messages().empty());
}

TEST(RealSmtpServer, EndsWhenTheProcessThatStartedItDies) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // Fixed-size record sent through the pipe in one write and read back in one read. The folder
    // is zero-filled, so a copied path shorter than 128 bytes stays terminated.
    struct Report {
        pid_t pid;
        char folder[128];
    };
    if (child == 0) {
        close(report[0]);
        try {
            RealSmtpServer server;
            Report r{server.Pid(), {}};
            // At most 127 characters are copied, leaving the final zero from the initialisation in
            // place.
            server.Folder().copy(r.folder, sizeof r.folder - 1);
            (void)!write(report[1], &r, sizeof r);
            _exit(0);  // skips the destructor: the server must notice by itself
        } catch (...) {
        }
        // Reached only if starting the server threw. The child then exits without writing, and the
        // parent's read of a full record fails.
        _exit(1);
    }
    close(report[1]);
    Report r{};
    // A short read means the child never reported a server, so the test stops here.
    ASSERT_EQ(read(report[0], &r, sizeof r), static_cast<ssize_t>(sizeof r));
    close(report[0]);
    waitpid(child, nullptr, 0);
    const pid_t server_pid = r.pid;
    // The child's destructor never ran, so its folder is removed here instead.
    std::filesystem::remove_all(r.folder);
    bool gone = false;
    // Polls for up to 500 × 10 ms, which is about 5 seconds, for the orphaned server to end by
    // itself.
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = ProcessGone(server_pid);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A server still running is killed so it does not outlive the test, and the expectation below
    // then fails.
    if (!gone) kill(server_pid, SIGKILL);
    EXPECT_TRUE(gone);
}

}  // namespace smtpclt::net
