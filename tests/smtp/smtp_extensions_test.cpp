// What the session does with the extensions a server offers: 8-bit text
// (8BITMIME), the message size (SIZE) and command groups (PIPELINING), each
// against a scripted server on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/FakeServer.h"
#include "mime/Message.h"
#include "mime/MessageWriter.h"
#include "net/Connection.h"
#include "platform/ByteSink.h"
#include "platform/Clock.h"
#include "smtp/ServerExtensions.h"
#include "smtp/SmtpClient.h"
#include "smtp/SmtpCommand.h"

namespace smtpclt::smtp {

using mime::Message;
using net::ReplyError;
using test::FakeServer;

namespace {

const char* const kGreeting = "220 fake.test ESMTP";

class ExtensionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        smtp_.options().connection.host = "127.0.0.1";
        smtp_.options().connection.connect_timeout = std::chrono::milliseconds(5000);
        smtp_.options().connection.read_timeout = std::chrono::milliseconds(5000);
        smtp_.options().helo_name = "client.test";
        // A fixed moment: the bytes are compared with a second writing.
        message_.clock = &clock_;
        message_.from.SetText("alice@example.com");
        message_.recipients = mime::ParseAddressList("bob@example.com, carol@example.com");
        message_.subject = "Hi";
        message_.content_type = "text/plain";
        message_.charset = mime::Charset::Utf8();
        message_.body.push_back(
            "Gr\xC3\xBC\xC3\x9F"
            "e");
    }
    // A new server whose script starts with the greeting and an EHLO reply
    // offering the given keywords.
    FakeServer& Offering(const std::vector<std::string>& keywords) {
        server_ = std::make_unique<FakeServer>();
        server_->Send(kGreeting).Expect("EHLO client.test");
        server_->Send(keywords.empty() ? "250 fake.test" : "250-fake.test");
        for (std::size_t i = 0; i < keywords.size(); ++i)
            server_->Send((i + 1 < keywords.size() ? "250-" : "250 ") + keywords[i]);
        return *server_;
    }
    void Open() {
        server_->Start();
        smtp_.options().connection.port = server_->Port();
        smtp_.Open();
    }
    void Run() {
        Open();
        smtp_.SendMail(message_);
        smtp_.Close();
        server_->Wait();
    }
    // The message as the session writes it to a server with these extensions.
    std::string Written(bool eight_bit) const {
        mime::MessageWriter writer;
        writer.eight_bit_transport = eight_bit;
        platform::StringSink sink;
        writer.Write(message_, sink);
        return sink.text();
    }

    const platform::FixedClock clock_{platform::DateTime{} + std::chrono::hours(24 * 20000)};
    std::unique_ptr<FakeServer> server_;
    SmtpClient smtp_;
    Message message_;
};

// The rest of a transaction accepted command by command: RSET, the MAIL line
// given, two recipients, DATA, the message, QUIT.
void AcceptOneByOne(FakeServer& s, const std::string& mail) {
    s.Expect("RSET").Send("250 ok").Expect(mail).Send("250 ok");
    for (int i = 0; i < 2; ++i) s.ExpectPrefix("RCPT TO:").Send("250 ok");
    s.Expect("DATA").Send("354 go on").ReadData().Send("250 queued").Expect("QUIT");
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

TEST(ServerExtensions, KeywordsOfTheEhloReply) {
    // The first line is the server's name, whatever words it holds.
    const ServerExtensions none = ServerExtensions::FromEhloLines({"STARTTLS AUTH PLAIN PIPELINING SIZE 9"});
    EXPECT_FALSE(none.starttls || none.pipelining || none.eight_bit_mime || none.smtp_utf8 || none.chunking);
    EXPECT_FALSE(none.size_limit);
    EXPECT_TRUE(none.auth_schemes.empty());

    const ServerExtensions all =
        ServerExtensions::FromEhloLines({"fake.test", "pipelining", "8BITMIME", "SMTPUTF8", "CHUNKING",
                                         "SIZE 26214400", "AUTH PLAIN", "starttls"});
    EXPECT_TRUE(all.starttls && all.pipelining && all.eight_bit_mime && all.smtp_utf8 && all.chunking);
    EXPECT_EQ(all.size_limit, 26214400);
    EXPECT_EQ(all.auth_schemes, std::vector<std::string>{"PLAIN"});

    // A keyword is a whole word: neither a longer one nor one with "=" after it.
    const ServerExtensions near = ServerExtensions::FromEhloLines(
        {"fake.test", "STARTTLSX", "XSTARTTLS", "STARTTLS=1", "SIZE=100", "AUTHX LOGIN", "PIPELINING=yes"});
    EXPECT_FALSE(near.starttls || near.pipelining || near.size_limit);
    EXPECT_TRUE(near.auth_schemes.empty());

    // The greeting line names no extension; SIZE without a usable number limits nothing.
    const std::pair<std::vector<std::string>, std::optional<std::int64_t>> sizes[] = {
        {{"SIZE 100"}, std::nullopt},
        {{"x", "SIZE"}, 0},
        {{"x", "SIZE abc"}, 0},
        {{"x", "SIZE 99999999999999999999999"}, 0},
        {{"x", "size  52428800 "}, 52428800},
    };
    for (const auto& [lines, limit] : sizes)
        EXPECT_EQ(ServerExtensions::FromEhloLines(lines).size_limit, limit);
}

TEST(MailParameters, WrittenInOneOrderAndOnlyWhenGiven) {
    const std::pair<MailParameters, const char*> cases[] = {
        {{}, "MAIL FROM:<a@b.test>"},
        {{false, 0, false, std::nullopt, std::nullopt}, "MAIL FROM:<a@b.test> SIZE=0"},
        {{true, std::nullopt, false, std::nullopt, std::nullopt}, "MAIL FROM:<a@b.test> BODY=8BITMIME"},
        {{false, std::nullopt, true, std::nullopt, std::nullopt}, "MAIL FROM:<a@b.test> SMTPUTF8"},
        {{true, 9876543210, true, std::nullopt, std::nullopt},
         "MAIL FROM:<a@b.test> BODY=8BITMIME SIZE=9876543210 SMTPUTF8"},
        // RFC 3461 section 4.4: the envelope id as xtext.
        {{false, 10, false, DsnReturn::kHeaders, "q+1=2 x"},
         "MAIL FROM:<a@b.test> SIZE=10 RET=HDRS ENVID=q+2B1+3D2+20x"},
        {{false, std::nullopt, false, DsnReturn::kFull, std::nullopt}, "MAIL FROM:<a@b.test> RET=FULL"},
    };
    for (const auto& [parameters, line] : cases) {
        const SmtpCommand mail = SmtpCommand::MailFrom("a@b.test", parameters);
        EXPECT_EQ(mail.wire(), line);
        EXPECT_EQ(mail.trace(), line);
    }
}

TEST_F(ExtensionsTest, EightBitTextGoesAsTheServerAllows) {
    struct Case {
        bool offered;
        std::vector<std::string> body;
        const char* mail;
        const char* transfer;
    } cases[] = {
        {true,
         {"Gr\xC3\xBC\xC3\x9F"
          "e"},
         "MAIL FROM:<alice@example.com> BODY=8BITMIME",
         "8bit"},
        {false,
         {"Gr\xC3\xBC\xC3\x9F"
          "e"},
         "MAIL FROM:<alice@example.com>",
         "quoted-printable"},
        // A NUL or an over-long line is encoded even where 8-bit text may go.
        {true, {std::string("a\0b\xC3\xBC", 5)}, "MAIL FROM:<alice@example.com>", "quoted-printable"},
        {true, {std::string(999, 'x')}, "MAIL FROM:<alice@example.com>", "quoted-printable"},
        // Plain ASCII declares no transfer encoding, as always.
        {true, {"plain"}, "MAIL FROM:<alice@example.com>", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mail + std::string(" ") + (c.transfer ? c.transfer : "none"));
        message_.body = c.body;
        AcceptOneByOne(
            Offering(c.offered ? std::vector<std::string>{"8BITMIME"} : std::vector<std::string>{}), c.mail);
        Run();
        EXPECT_TRUE(server_->Errors().empty()) << server_->Transcript();
        ASSERT_EQ(server_->Data().size(), 1u);
        const std::vector<std::string> data = LinesOf(server_->Data().at(0));
        // The Content-Type of every case needs its MIME version (RFC 2045 section 4).
        EXPECT_TRUE(Has(data, "MIME-Version: 1.0"));
        if (c.transfer) {
            EXPECT_TRUE(Has(data, std::string("Content-Transfer-Encoding: ") + c.transfer));
        }
        // The bytes are those the writer gives for that server.
        EXPECT_EQ(data, LinesOf(Written(c.offered)));
    }
}

TEST_F(ExtensionsTest, TextBesideAFileIsLabelledAsItGoes) {
    message_.parts.Add<mime::Attachment>("/dev/null");
    for (bool eight_bit : {true, false}) {
        const std::vector<std::string> lines = LinesOf(Written(eight_bit));
        EXPECT_TRUE(Has(lines, eight_bit ? "Content-Transfer-Encoding: 8bit"
                                         : "Content-Transfer-Encoding: quoted-printable"));
        EXPECT_TRUE(Has(lines, eight_bit ? "Gr\xC3\xBC\xC3\x9F"
                                           "e"
                                         : "Gr=C3=BC=C3=9Fe"));
    }
    message_.body = {"ascii"};
    EXPECT_TRUE(Has(LinesOf(Written(false)), "Content-Transfer-Encoding: 7bit"));
}

TEST_F(ExtensionsTest, SizeIsDeclaredExactlyAndALargerMessageIsRefusedBeforeMail) {
    const std::string size = std::to_string(Written(false).size());
    AcceptOneByOne(Offering({"SIZE 1000000"}), "MAIL FROM:<alice@example.com> SIZE=" + size);
    Run();
    EXPECT_TRUE(server_->Errors().empty()) << server_->Transcript();

    // Refused before anything of the transaction is written.
    struct Case {
        std::size_t body_size;
        const char* limit;
        const char* text;
    } cases[] = {
        {1600000, "1048576", "The message is 1.5 MiB; the server accepts at most 1.0 MiB."},
        {3050, "1000", "The message is 3.2 KiB; the server accepts at most 1000 bytes."},
    };
    for (const Case& c : cases) {
        message_.body.assign(1, "");
        // Lines of 998 bytes: the size is over the limit, the form stays 7-bit.
        for (std::size_t at = 0; at < c.body_size; at += 998)
            message_.body.emplace_back(std::min<std::size_t>(998, c.body_size - at), 'x');
        Offering({std::string("SIZE ") + c.limit}).Expect("QUIT");
        Open();
        try {
            smtp_.SendMail(message_);
            ADD_FAILURE() << "sent";
        } catch (const MessageTooLargeError& e) {
            EXPECT_EQ(e.Message(), c.text);
        }
        smtp_.Close();
        server_->Wait();
        EXPECT_EQ(server_->ReceivedLines(), (std::vector<std::string>{"EHLO client.test", "QUIT"}));
    }
}

TEST_F(ExtensionsTest, PipelinedGroupIsWrittenBeforeAnyReplyIsRead) {
    // The server reads the whole group before it answers: a client waiting
    // for the reply to RSET would wait for ever (until the read time-out).
    Offering({"PIPELINING", "8BITMIME"})
        .Expect("RSET")
        .Expect("MAIL FROM:<alice@example.com> BODY=8BITMIME")
        .Expect("RCPT TO:<bob@example.com>")
        .Expect("RCPT TO:<carol@example.com>")
        .Expect("DATA")
        .Send("250 ok")
        .Send("250 ok")
        .Send("250 ok")
        .Send("251 will forward")
        .Send("354 go on")
        .ReadData()
        .Send("250 queued")
        .Expect("QUIT");
    Run();
    EXPECT_TRUE(server_->Errors().empty()) << server_->Transcript();
    ASSERT_EQ(server_->Data().size(), 1u);
    EXPECT_EQ(LinesOf(server_->Data().at(0)), LinesOf(Written(true)));
}

TEST_F(ExtensionsTest, ARefusalInTheGroupDeliversNothingToAnyone) {
    struct Case {
        const char* what;
        std::vector<std::string> replies;  // to RSET, MAIL, RCPT, RCPT, DATA
        const char* text;
        int code;
    } cases[] = {
        {"first recipient",
         {"250 ok", "250 ok", "550 no such user", "250 ok", "354 go on"},
         "no such user (recipient bob@example.com)",
         550},
        {"second recipient",
         {"250 ok", "250 ok", "250 ok", "450 try later", "354 go on"},
         "try later (recipient carol@example.com)",
         450},
        // Every refused recipient is named; a permanent refusal decides.
        {"both recipients",
         {"250 ok", "250 ok", "450 one", "550 two", "554 no valid recipients"},
         "one (recipient bob@example.com); two (recipient carol@example.com)",
         550},
        {"sender",
         {"250 ok", "553 bad sender", "503 no sender", "503 no sender", "503 no sender"},
         "bad sender",
         553},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer& server = Offering({"PIPELINING"}).ReadLine().ReadLine().ReadLine().ReadLine().ReadLine();
        for (const std::string& reply : c.replies) server.Send(reply);
        // After 354 the session ends without the end of data and without QUIT
        // (which would be message text): the server drops the transaction.
        server_->Silent(3000);
        Open();
        try {
            smtp_.SendMail(message_);
            ADD_FAILURE() << "sent";
        } catch (const ReplyError& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.Message(), c.text);
        }
        smtp_.Close();
        server_->Wait();
        const std::vector<std::string> lines = server_->ReceivedLines();
        EXPECT_EQ(lines.size(), c.replies.back()[0] == '3' ? 6u : 7u) << server_->Transcript();
        EXPECT_FALSE(Has(lines, "."));
        EXPECT_EQ(Has(lines, "QUIT"), c.replies.back()[0] != '3');
    }
}

// One envelope loop, written command by command or as one group: a refusal
// at each place ends the transaction as the protocol wants, and what was
// written is pinned for both. Without PIPELINING a refused MAIL or DATA
// ends it with QUIT, a refused recipient after the others are asked; in a group every reply is read, and
// after a 354 the session closes without "." and without QUIT (which would be message text).
TEST_F(ExtensionsTest, EnvelopeRefusalAtEachPlaceOneByOneAndGrouped) {
    constexpr const char* kMail = "MAIL FROM:<alice@example.com>";
    constexpr const char* kBob = "RCPT TO:<bob@example.com>";
    constexpr const char* kCarol = "RCPT TO:<carol@example.com>";
    constexpr const char* kData = "<the message>";
    struct Case {
        const char* what;
        // To RSET, MAIL, RCPT, RCPT, DATA and "."
        std::vector<std::string> replies;
        int code;  // 0: sent
        const char* command;
        std::vector<std::string> one_by_one;
        std::vector<std::string> grouped;
    } cases[] = {
        {"nothing",
         {"250 ok", "250 ok", "250 ok", "251 will forward", "354 go on", "250 queued"},
         0,
         "",
         {"EHLO client.test", "RSET", kMail, kBob, kCarol, "DATA", kData, ".", "QUIT"},
         {"EHLO client.test", "RSET", kMail, kBob, kCarol, "DATA", kData, ".", "QUIT"}},
        {"sender",
         {"250 ok", "553 bad sender", "503 no sender", "503 no sender", "503 no sender", ""},
         553,
         "MAIL",
         {"EHLO client.test", "RSET", kMail, "QUIT"},
         {"EHLO client.test", "RSET", kMail, kBob, kCarol, "DATA", "QUIT"}},
        {"first recipient",
         {"250 ok", "250 ok", "550 no such user", "250 ok", "354 go on", ""},
         550,
         "RCPT",
         {"EHLO client.test", "RSET", kMail, kBob, kCarol, "QUIT"},
         {"EHLO client.test", "RSET", kMail, kBob, kCarol, "DATA"}},
        {"second recipient",
         {"250 ok", "250 ok", "250 ok", "450 try later", "354 go on", ""},
         450,
         "RCPT",
         {"EHLO client.test", "RSET", kMail, kBob, kCarol, "QUIT"},
         {"EHLO client.test", "RSET", kMail, kBob, kCarol, "DATA"}},
        {"data",
         {"250 ok", "250 ok", "250 ok", "250 ok", "554 no thanks", ""},
         554,
         "DATA",
         {"EHLO client.test", "RSET", kMail, kBob, kCarol, "DATA", "QUIT"},
         {"EHLO client.test", "RSET", kMail, kBob, kCarol, "DATA", "QUIT"}},
        {"end of data",
         {"250 ok", "250 ok", "250 ok", "250 ok", "354 go on", "552 too much"},
         552,
         ".",
         {"EHLO client.test", "RSET", kMail, kBob, kCarol, "DATA", kData, ".", "QUIT"},
         {"EHLO client.test", "RSET", kMail, kBob, kCarol, "DATA", kData, ".", "QUIT"}},
    };
    const std::string commands[] = {"RSET", kMail, kBob, kCarol, "DATA"};
    for (const Case& c : cases) {
        for (const bool grouped : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (grouped ? ", grouped" : ", one by one"));
            FakeServer& server =
                Offering(grouped ? std::vector<std::string>{"PIPELINING"} : std::vector<std::string>{});
            bool refused = false;
            if (grouped) {
                for (const std::string& command : commands) server.Expect(command);
                for (std::size_t i = 0; i < 5; ++i) {
                    server.Send(c.replies[i]);
                    refused = refused || c.replies[i][0] >= '4';
                }
            } else {
                // Every recipient is asked; a refused one keeps DATA back.
                for (std::size_t i = 0; i < 5 && !(refused && (i < 2 || i > 3)); ++i) {
                    server.Expect(commands[i]).Send(c.replies[i]);
                    const bool recipient = i == 2 || i == 3;
                    if (c.replies[i][0] >= '4' && !recipient) break;
                    refused = refused || c.replies[i][0] >= '4';
                }
                refused = refused || std::any_of(c.replies.begin(), c.replies.begin() + 5,
                                                 [](const std::string& r) { return r[0] >= '4'; });
            }
            const bool data_open = c.replies[4][0] == '3';
            if (data_open && !refused) {
                server.ReadData().Send(c.replies[5]).Expect("QUIT");
            } else if (data_open) {
                server.Silent(3000);
            } else {
                server.Expect("QUIT");
            }
            Open();
            try {
                smtp_.SendMail(message_);
                EXPECT_EQ(c.code, 0) << "sent";
            } catch (const ReplyError& e) {
                EXPECT_EQ(e.code(), c.code);
                EXPECT_EQ(e.command(), c.command);
            }
            smtp_.Close();
            server_->Wait();
            EXPECT_TRUE(server_->Errors().empty()) << server_->Transcript();
            // The message's own lines are pinned elsewhere; here they are one.
            std::vector<std::string> lines = server_->ReceivedLines();
            const auto data = std::find(lines.begin(), lines.end(), "DATA");
            const auto end = std::find(lines.begin(), lines.end(), ".");
            if (data != lines.end() && end != lines.end()) {
                lines.erase(data + 1, end);
                lines.insert(data + 1, kData);
            }
            EXPECT_EQ(lines, grouped ? c.grouped : c.one_by_one) << server_->Transcript();
        }
    }
}

}  // namespace smtpclt::smtp
