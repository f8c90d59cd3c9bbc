// What a session announces and reads must match what goes over the wire:
// SIZE against the bytes the server counted, addresses checked in the form
// that is sent, replies taken only in step with their commands, a reply
// bounded as a whole by the read time-out, 421 at any point, and a refused
// recipient named. All against scripted servers on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/FakeServer.h"
#include "mime/Charset.h"
#include "mime/DomainName.h"
#include "mime/EmailAddress.h"
#include "mime/Message.h"
#include "mime/MessageParts.h"
#include "mime/PreparedMessage.h"
#include "net/Connection.h"
#include "platform/TextUtils.h"
#include "smtp/Envelope.h"
#include "smtp/SmtpClient.h"
#include "smtp/SmtpCommand.h"

namespace smtpclt::smtp {

using mime::AddressError;
using mime::Attachment;
using mime::AttachmentLayout;
using mime::Message;
using net::ProtocolError;
using net::ReadTimeoutError;
using net::ReplyError;
using test::FakeServer;

namespace {

const char* const kGreeting = "220 fake.test ESMTP";

SmtpOptions LocalOptions(int port) {
    SmtpOptions options;
    options.connection.host = "127.0.0.1";
    options.connection.port = port;
    options.connection.connect_timeout = std::chrono::milliseconds(5000);
    options.connection.read_timeout = std::chrono::milliseconds(5000);
    options.helo_name = "client.test";
    return options;
}

// The number after "SIZE=" in a MAIL line; -1 when there is none.
std::int64_t AnnouncedSize(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (line.rfind("MAIL FROM:", 0) != 0) continue;
        const std::size_t at = line.find(" SIZE=");
        if (at == std::string::npos) return -1;
        return std::stoll(line.substr(at + 6));
    }
    return -1;
}

// The bytes of the data with the dots of the dot rule taken out again.
std::int64_t UnstuffedSize(const std::string& data) {
    std::int64_t dots = 0;
    for (std::size_t i = 0; i < data.size(); ++i)
        if (data[i] == '.' && (i == 0 || data[i - 1] == '\n')) ++dots;
    return static_cast<std::int64_t>(data.size()) - dots;
}

// A file the test removes again.
class TempFile {
public:
    TempFile(const std::string& name, const std::string& bytes)
        : path_(std::filesystem::temp_directory_path() /
                ("smtpclt-size-" + std::to_string(::getpid()) + "-" + name)) {
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    ~TempFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// How the message is laid out and carried.
enum class Layout { kEightBit, kQuotedPrintable, kMime, kUue, kXxe, kRaw };

struct Sent {
    std::int64_t announced = -1;
    std::int64_t received = -1;
    std::int64_t progress_written = -1;
    std::int64_t progress_total = -1;
};

// One send of body in layout to a server that offers SIZE (and 8BITMIME
// for kEightBit); what MAIL announced, what the server counted and the last
// progress event.
Sent SendInLayout(const std::string& body, Layout layout) {
    FakeServer server;
    server.Send(kGreeting).ExpectPrefix("EHLO").Send("250-fake.test").Send("250-SIZE 100000000");
    if (layout == Layout::kEightBit) server.Send("250-8BITMIME");
    server.Send("250 HELP")
        .Expect("RSET")
        .Send("250 ok")
        .ExpectPrefix("MAIL FROM:")
        .Send("250 ok")
        .ExpectPrefix("RCPT TO:")
        .Send("250 ok")
        .Expect("DATA")
        .Send("354 go on")
        .ReadData()
        .Send("250 queued")
        .Expect("QUIT");
    server.Start();

    Sent sent;
    SessionObserver observer;
    observer.on_progress = [&sent](std::int64_t written, std::int64_t total) {
        sent.progress_written = written;
        sent.progress_total = total;
    };
    SmtpClient client(LocalOptions(server.Port()), observer);
    // The attachment holds the same awkward bytes as the body.
    const TempFile file("attachment.bin", body + "\n.\r\n..\n");
    client.Open();
    if (layout == Layout::kRaw) {
        Envelope envelope{"alice@example.com", {"bob@example.com"}};
        client.SendPrepared(envelope, mime::PreparedMessage("Subject: raw\n\n" + body));
    } else {
        Message message;
        message.charset = mime::Charset::Utf8();
        message.from.SetText("alice@example.com");
        message.recipients = mime::ParseAddressList("bob@example.com");
        message.subject = "Size";
        message.body.push_back(body);
        if (layout == Layout::kUue || layout == Layout::kXxe) {
            message.attachment_layout =
                layout == Layout::kXxe ? AttachmentLayout::kXx : AttachmentLayout::kUu;
        }
        if (layout == Layout::kMime || layout == Layout::kUue || layout == Layout::kXxe)
            message.parts.Add<Attachment>(file.path());
        client.SendMail(message);
    }
    client.Close();
    server.Wait();
    sent.announced = AnnouncedSize(server.ReceivedLines());
    const std::vector<std::string> data = server.Data();
    if (data.size() == 1) sent.received = UnstuffedSize(data[0]);
    return sent;
}

}  // namespace

// RFC 1870 section 3: SIZE counts the bytes after DATA with CR LF line ends,
// without the dots of the dot rule; the progress total is the same count.
TEST(SessionSize, AnnouncedSizeAndProgressEqualTheBytesTheServerCounted) {
    const std::string bodies[] = {
        "a\nb\n",
        ".dot line\n..two dots\nplain\n.\n",
        "bare\rcarriage\rreturns\r",
        "crlf\r\nlines\r\n",
        "mixed\n\r\r\n.x\rend",
        std::string("nul\0byte\n\0\n", 11),
        "caf\xC3\xA9 \xE9t\xE9\n.\xC3\xA9\n\xFF\xFE",
        "",
        "no line end",
    };
    const struct {
        Layout layout;
        const char* name;
    } layouts[] = {{Layout::kEightBit, "8bit"},
                   {Layout::kQuotedPrintable, "quoted-printable"},
                   {Layout::kMime, "MIME attachment"},
                   {Layout::kUue, "UUE"},
                   {Layout::kXxe, "XXE"},
                   {Layout::kRaw, "prepared"}};
    for (const auto& layout : layouts) {
        for (const std::string& body : bodies) {
            SCOPED_TRACE(std::string(layout.name) + " body of " + std::to_string(body.size()) + " bytes");
            const Sent sent = SendInLayout(body, layout.layout);
            ASSERT_GT(sent.received, 0);
            EXPECT_EQ(sent.announced, sent.received);
            EXPECT_EQ(sent.progress_total, sent.received);
            EXPECT_EQ(sent.progress_written, sent.received);
        }
    }
}

// Every envelope address is checked in the form that goes on the wire, after
// the IDNA mapping and the quoting; nothing of the transaction is written.
TEST(SessionAddresses, AddressesThatWouldChangeTheCommandAreRefusedBeforeMail) {
    const struct {
        const char* what;
        bool sender;
        std::string address;
    } cases[] = {
        {"fullwidth parameters in RCPT", false,
         "b@y."
         "test\xEF\xBC\x9E\xE3\x80\x80NOTIFY\xEF\xBC\x9DNEVER\xE3\x80\x80ORCPT\xEF\xBC\x9Drfc822\xEF\xBC\x9B"
         "b"},
        {"fullwidth parameter in MAIL", true, "a@x.test\xEF\xBC\x9E\xE3\x80\x80RET\xEF\xBC\x9DHDRS"},
        {"ASCII parameter", false, "b@y.test>NOTIFY=SUCCESS"},
        {"fullwidth at sign", false,
         "b@y.test\xEF\xBC\xA0"
         "evil.test"},
        {"two at signs", false, "b@c@y.test"},
        {"blank in the domain", false, "b@y.test ORCPT=x"},
        {"angle bracket in the domain", true, "a@<x.test"},
        {"empty label", false, "b@y..test"},
        {"trailing dot", false, "b@y.test."},
        {"invalid A-label", false, "b@xn--zz.test"},
        {"C1 control as UTF-8", false, "b\xC2\x85@y.test"},
        {"C1 control as a byte", false, "b\x85@y.test"},
        {"tab", false, "b\t@y.test"},
        {"DEL", false, "b@y.te\x7Fst"},
        {"no domain", false, "b@"},
        {"no at sign", false, "bob"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer server;
        server.Send(kGreeting).ExpectPrefix("EHLO").Send("250 fake.test").Expect("QUIT");
        server.Start();
        SmtpClient client(LocalOptions(server.Port()));
        client.Open();
        Envelope envelope{c.sender ? c.address : "alice@example.com",
                          {c.sender ? "bob@example.com" : c.address}};
        try {
            client.SendPrepared(envelope, mime::PreparedMessage("Subject: x\n\nbody\n"));
            ADD_FAILURE() << "no exception";
        } catch (const AddressError& e) {
            const std::string text = e.Message();
            // Named, and shown without its control characters.
            for (char ch : text) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) << text;
            EXPECT_NE(text.find(platform::PrintableText(c.address)), std::string::npos) << text;
        }
        client.Close();
        server.Wait();
        EXPECT_EQ(server.ReceivedLines().size(), 2u);  // EHLO and QUIT only
    }
}

TEST(SessionAddresses, ValidAddressesStillGoOutInTheirSentForm) {
    const struct {
        std::string given;
        std::string path;
    } cases[] = {
        {"bob@example.com", "<bob@example.com>"},
        {"b\xC3\xBC"
         "cher@b\xC3\xBC"
         "cher.example",
         "<b\xC3\xBC"
         "cher@xn--bcher-kva.example>"},
        {"john doe@example.com", "<\"john doe\"@example.com>"},
        {"\"a@b\"@example.com", "<\"a@b\"@example.com>"},
        {"b>NOTIFY=x@example.com", "<\"b>NOTIFY=x\"@example.com>"},
        {"postmaster", "<postmaster>"},
        {"bob@[192.0.2.1]", "<bob@[192.0.2.1]>"},
        {"bob@xn--bcher-kva.example", "<bob@xn--bcher-kva.example>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(SmtpCommand::RcptTo(c.given).wire(), "RCPT TO:" + c.path);
    }
}

namespace {

// A transaction whose server answers as script says, from MAIL on.
struct StepCase {
    const char* what;
    bool pipelining;
    // Adds the server's side from MAIL FROM on.
    void (*script)(FakeServer& server);
};

void ServeSession(FakeServer& server, bool pipelining) {
    server.Send(kGreeting).ExpectPrefix("EHLO").Send("250-fake.test");
    server.Send(pipelining ? "250 PIPELINING" : "250 HELP");
}

}  // namespace

// A reply may only answer a command already written: one that came early
// (250 with 354) or one too many in a group is a protocol error, never the
// reply to ".".
TEST(SessionReplies, RepliesOutOfStepAreProtocolErrors) {
    const StepCase cases[] = {
        {"250 with 354 in one packet", false,
         [](FakeServer& s) {
             s.Expect("RSET").Send("250 ok").ExpectPrefix("MAIL").Send("250 ok").ExpectPrefix("RCPT");
             s.Send("250 ok").Expect("DATA").SendRaw("354 go on\r\n250 queued\r\n").Silent(3000);
         }},
        {"250 with 354 in a group", true,
         [](FakeServer& s) {
             s.Expect("RSET").ExpectPrefix("MAIL").ExpectPrefix("RCPT").Expect("DATA");
             s.SendRaw("250 ok\r\n250 ok\r\n250 ok\r\n354 go on\r\n250 queued\r\n").Silent(3000);
         }},
        {"one reply too many in a group", true,
         [](FakeServer& s) {
             s.Expect("RSET").ExpectPrefix("MAIL").ExpectPrefix("RCPT").Expect("DATA");
             s.SendRaw("250 ok\r\n250 ok\r\n250 ok\r\n250 extra\r\n354 go on\r\n").Silent(3000);
         }},
        {"a reply before RCPT was written", false,
         [](FakeServer& s) {
             s.Expect("RSET")
                 .Send("250 ok")
                 .ExpectPrefix("MAIL")
                 .SendRaw("250 ok\r\n250 ok\r\n")
                 .Silent(3000);
         }},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer server;
        ServeSession(server, c.pipelining);
        c.script(server);
        server.Start();
        SmtpClient client(LocalOptions(server.Port()));
        client.Open();
        Envelope envelope{"alice@example.com", {"bob@example.com"}};
        EXPECT_THROW(client.SendPrepared(envelope, mime::PreparedMessage("Subject: x\n\nbody\n")),
                     ProtocolError);
        client.Close();
        server.Wait();
        // No "." went out: the data was never ended, so nothing is delivered.
        for (const std::string& line : server.ReceivedLines()) EXPECT_NE(line, ".");
    }
}

// A reply in the middle of the data is never taken for success. One that
// arrived while the data was still going out ends it without its "."; one
// that only arrives after the client wrote "." cannot be told from the reply
// to it, and is reported as that reply.
TEST(SessionReplies, ReplyInTheMiddleOfTheDataIsAProtocolError) {
    std::string text = "Subject: big\r\n\r\n";
    while (text.size() < (512u << 10)) text += std::string(99, 'a') + "\r\n";
    FakeServer server;
    ServeSession(server, false);
    server.Expect("RSET").Send("250 ok").ExpectPrefix("MAIL").Send("250 ok").ExpectPrefix("RCPT").Send(
        "250 ok");
    server.Expect("DATA")
        .Send("354 go on")
        .ReadLine()
        .ReadLine()
        .ReadLine()
        .Send("554 no thanks")
        .Silent(3000);
    server.Start();
    SmtpClient client(LocalOptions(server.Port()));
    client.Open();
    try {
        client.SendPrepared(Envelope{"alice@example.com", {"bob@example.com"}}, mime::PreparedMessage(text));
        ADD_FAILURE() << "no exception";
    } catch (const ProtocolError& e) {
        EXPECT_NE(e.Message().find("\"554 no thanks\""), std::string::npos) << e.Message();
    } catch (const ReplyError& e) {
        EXPECT_EQ(e.code(), 554);
        EXPECT_EQ(e.command(), verbs::kEndOfData);
    }
    client.Close();
    server.Wait();
}

// RFC 5321 section 4.2: three digits, then a blank, a hyphen or the line end.
TEST(SessionReplies, MalformedReplyCodesAreProtocolErrors) {
    const char* const replies[] = {"+250 ok", "0250 ok", "250\tok", "25", "2500 x", "25O ok", "ok 250"};
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        FakeServer server;
        ServeSession(server, false);
        server.Expect("RSET").Send(reply).Silent(3000);
        server.Start();
        SmtpClient client(LocalOptions(server.Port()));
        client.Open();
        Envelope envelope{"alice@example.com", {"bob@example.com"}};
        try {
            client.SendPrepared(envelope, mime::PreparedMessage("Subject: x\n\nbody\n"));
            ADD_FAILURE() << "no exception";
        } catch (const ProtocolError& e) {
            for (char ch : e.Message()) EXPECT_FALSE(ch == '\t' || ch == '\r' || ch == '\n') << e.Message();
        }
        client.Close();
        server.Wait();
    }
    // Well-formed edge cases still read.
    FakeServer server;
    ServeSession(server, false);
    server.Expect("RSET").Send("250").ExpectPrefix("MAIL").Send("250-a").Send("250 b");
    server.ExpectPrefix("RCPT").Send("251 forwarded").Expect("DATA").Send("354 go").ReadData().Send("250 ok");
    server.Expect("QUIT");
    server.Start();
    SmtpClient client(LocalOptions(server.Port()));
    client.Open();
    EXPECT_NO_THROW(client.SendPrepared(Envelope{"alice@example.com", {"bob@example.com"}},
                                        mime::PreparedMessage("Subject: x\n\nbody\n")));
    client.Close();
    server.Wait();
}

// RFC 5321 section 3.8: 421 ends the session at any point, and its text is
// what the caller sees, in a group as one by one.
TEST(SessionReplies, ServiceClosingIsReportedWithItsText) {
    const StepCase cases[] = {
        {"421 to MAIL, one by one", false,
         [](FakeServer& s) {
             s.Expect("RSET").Send("250 ok").ExpectPrefix("MAIL").Send("421 4.3.2 shutting down");
         }},
        {"421 in a group, then the close", true,
         [](FakeServer& s) {
             s.Expect("RSET").ExpectPrefix("MAIL").ExpectPrefix("RCPT").Expect("DATA");
             s.Send("250 ok").Send("421 4.3.2 shutting down");
         }},
        {"421 before RSET was written", false,
         [](FakeServer& s) { s.Send("421 4.3.2 shutting down").Silent(2000); }},
        {"421 after the data", false,
         [](FakeServer& s) {
             s.Expect("RSET").Send("250 ok").ExpectPrefix("MAIL").Send("250 ok").ExpectPrefix("RCPT");
             s.Send("250 ok").Expect("DATA").Send("354 go").ReadData().Send("421 4.3.2 shutting down");
         }},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer server;
        ServeSession(server, c.pipelining);
        c.script(server);
        server.Start();
        SmtpClient client(LocalOptions(server.Port()));
        client.Open();
        try {
            client.SendPrepared(Envelope{"alice@example.com", {"bob@example.com"}},
                                mime::PreparedMessage("Subject: x\n\nbody\n"));
            ADD_FAILURE() << "no exception";
        } catch (const ReplyError& e) {
            EXPECT_EQ(e.code(), 421);
            EXPECT_NE(e.Message().find("shutting down"), std::string::npos) << e.Message();
            EXPECT_EQ(e.enhanced_status(), "4.3.2");
        }
        try {
            client.Close();
        } catch (const Error&) {
        }
        server.Wait();
    }
}

// Which recipient of many was refused, and at which stage.
TEST(SessionReplies, RefusedRecipientIsNamed) {
    for (const bool pipelining : {false, true}) {
        SCOPED_TRACE(pipelining ? "group" : "one by one");
        FakeServer server;
        ServeSession(server, pipelining);
        if (pipelining) {
            server.Expect("RSET").ExpectPrefix("MAIL").ExpectPrefix("RCPT").ExpectPrefix("RCPT").Expect(
                "DATA");
            server.Send("250 ok").Send("250 ok").Send("250 ok").Send("550 5.1.1 no such user").Send("554 no");
        } else {
            server.Expect("RSET").Send("250 ok").ExpectPrefix("MAIL").Send("250 ok");
            server.ExpectPrefix("RCPT").Send("250 ok").ExpectPrefix("RCPT").Send("550 5.1.1 no such user");
        }
        server.Expect("QUIT");
        server.Start();
        SmtpClient client(LocalOptions(server.Port()));
        client.Open();
        try {
            client.SendPrepared(Envelope{"alice@example.com", {"bob@example.com", "nobody@example.com"}},
                                mime::PreparedMessage("Subject: x\n\nbody\n"));
            ADD_FAILURE() << "no exception";
        } catch (const ReplyError& e) {
            EXPECT_EQ(e.code(), 550);
            EXPECT_EQ(e.command(), verbs::kRcpt);
            EXPECT_EQ(e.enhanced_status(), "5.1.1");
            EXPECT_EQ(e.Message().rfind("5.1.1 no such user (recipient nobody@example.com)", 0), 0u)
                << e.Message();
        }
        client.Close();
        server.Wait();
    }
}

// --read-timeout bounds the whole reply: a server that sends one byte at a
// time, each well within the limit, still runs out of it.
TEST(SessionTimeout, TrickledReplyRunsOutOfTheReadTimeout) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    std::atomic<bool> stop{false};
    // At most 60 bytes, 100 ms apart: the greeting would end after 6 s.
    std::thread trickler([&] {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) return;
        const std::string greeting = "220 " + std::string(54, 'x') + "\r\n";
        for (std::size_t i = 0; i < greeting.size() && !stop; ++i) {
            if (::send(client, &greeting[i], 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::close(client);
    });
    SmtpOptions options = LocalOptions(ntohs(address.sin_port));
    options.connection.read_timeout = std::chrono::milliseconds(300);
    SmtpClient client(options);
    EXPECT_THROW(client.Open(), ReadTimeoutError);
    stop = true;
    trickler.join();
    ::close(listener);
}

}  // namespace smtpclt::smtp
