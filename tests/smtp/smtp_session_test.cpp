// The SMTP session against a scripted server on loopback: the exact commands
// on the wire for each path through greeting, hello, login and envelope.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/FakeServer.h"
#include "mime/EmailAddress.h"
#include "mime/Message.h"
#include "mime/MessageParts.h"
#include "net/Connection.h"
#include "net/PosixSocketApi.h"
#include "platform/DateTime.h"
#include "smtp/SmtpClient.h"

namespace smtpclt::smtp {

using mime::AddressError;
using mime::Message;
using mime::TextPart;
using net::ReadTimeoutError;
using net::ReplyError;
using test::FakeServer;

namespace {

// Every script begins with this greeting.
const char* const kGreeting = "220 fake.test ESMTP";

// A session with the server on loopback.
SmtpOptions LocalOptions(int port) {
    // Only the connect timeout is set, so the read timeout keeps its default unless a test sets
    // it.
    SmtpOptions options;
    options.connection.host = "127.0.0.1";
    options.connection.port = port;
    options.connection.connect_timeout = std::chrono::milliseconds(5000);
    return options;
}

// SetUp fills in the options and the message. Connect starts the server and writes its real port
// into the options before Open, so each test scripts the server first and then calls Connect.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        smtp_.options() = LocalOptions(0);
        smtp_.options().helo_name = "client.test";
        message_.from.SetText("alice@example.com");
        message_.recipients = mime::ParseAddressList("bob@example.com");
        message_.subject = "Hi";
        message_.body.push_back("Hello");
    }
    void Connect() {
        server_.Start();
        smtp_.options().connection.port = server_.Port();
        smtp_.Open();
    }
    // Every line the client wrote.
    std::vector<std::string> Lines() { return server_.ReceivedLines(); }

    FakeServer server_;
    SmtpClient smtp_;
    Message message_;
};

// Ends the script of one transaction accepted from MAIL FROM to the end of data.
void AcceptTransaction(FakeServer& s, int recipients) {
    s.ExpectPrefix("MAIL FROM:").Send("250 ok");
    for (int i = 0; i < recipients; ++i) s.ExpectPrefix("RCPT TO:").Send("250 ok");
    s.Expect("DATA").Send("354 go on").ReadData().Send("250 queued");
}

}  // namespace

// Close on a client that never opened writes no QUIT and produces no trace lines.
TEST(SMTPProperties, CloseWithoutConnectionWritesNothingAndRaisesNothing) {
    SmtpClient smtp;
    std::vector<std::string> trace;
    smtp.observer().on_trace = [&](const std::string& line) { trace.push_back(line); };
    EXPECT_NO_THROW(smtp.Close());
    EXPECT_TRUE(trace.empty());
    EXPECT_FALSE(smtp.IsConnected());
}

TEST_F(SessionTest, FullSessionWithLoginAndAllRecipientLists) {
    message_.cc_list = mime::ParseAddressList("carol@example.com, dave@example.com");
    message_.bcc_list = mime::ParseAddressList("erin@example.com");
    message_.recipients = mime::ParseAddressList("bob@example.com, frank@example.com");
    SmtpLogin login;  // LOGIN asked for: automatic would take PLAIN
    login.username = "user";
    login.password = "secret";
    login.mechanism = AuthMechanism::kLogin;
    smtp_.SetLogin(login);
    // LOGIN is offered on both AUTH lines, yet it is collected only once, in first-seen order.
    server_.Send(kGreeting)
        .Expect("EHLO client.test")
        .Send("250-fake.test")
        .Send("250-AUTH=LOGIN")
        .Send("250 AUTH LOGIN PLAIN")
        .Expect("RSET")
        .Send("250 reset")
        .Expect("AUTH LOGIN")
        .Send("334 VXNlcm5hbWU6")
        .Expect("dXNlcg==")
        .Send("334 UGFzc3dvcmQ6")
        .Expect("c2VjcmV0")
        .Send("235 welcome");
    // Five recipients: two in To, two in Cc and one in Bcc.
    AcceptTransaction(server_, 5);
    server_.Expect("QUIT");
    Connect();
    EXPECT_EQ(smtp_.extensions().auth_schemes, (std::vector<std::string>{"LOGIN", "PLAIN"}));
    smtp_.SendMail(message_);
    EXPECT_TRUE(smtp_.authenticated());
    smtp_.Close();
    // Close resets the authenticated flag.
    EXPECT_FALSE(smtp_.authenticated());
    server_.Wait();

    const auto lines = Lines();
    // The lines run EHLO, RSET, AUTH LOGIN, then the user and the password, so the envelope
    // occupies indexes 5 through 10. RCPT order follows To, then Cc, then Bcc.
    const std::vector<std::string> envelope(lines.begin() + 5, lines.begin() + 11);
    EXPECT_EQ(envelope, (std::vector<std::string>{
                            "MAIL FROM:<alice@example.com>",
                            "RCPT TO:<bob@example.com>",
                            "RCPT TO:<frank@example.com>",
                            "RCPT TO:<carol@example.com>",
                            "RCPT TO:<dave@example.com>",
                            "RCPT TO:<erin@example.com>",
                        }));
    EXPECT_EQ(lines.back(), "QUIT");
    // ReceivedLines includes the data lines, so the line just before QUIT is the "." that ends
    // DATA.
    EXPECT_EQ(lines[lines.size() - 2], ".");
    EXPECT_TRUE(server_.Errors().empty());
}

// After EHLO is refused, HELO yields no extensions. The stored login is then skipped without any
// error and the mail is still sent.
TEST_F(SessionTest, RefusedEhloFallsBackToHeloWithoutLogin) {
    smtp_.SetLogin("user", "secret");
    server_.Send(kGreeting)
        .Expect("EHLO client.test")
        .Send("500 what?")
        .Expect("HELO client.test")
        .Send("250 hello")
        .Expect("RSET")
        .Send("250 ok");
    AcceptTransaction(server_, 1);
    server_.Expect("QUIT");
    Connect();
    EXPECT_TRUE(smtp_.extensions().auth_schemes.empty());
    smtp_.SendMail(message_);
    smtp_.Close();
    server_.Wait();
    // After EHLO, HELO and RSET, the fourth line is MAIL FROM, so no AUTH was sent.
    EXPECT_EQ(Lines().at(3), "MAIL FROM:<alice@example.com>");  // no AUTH
}

TEST_F(SessionTest, HeloOnlyWhenEhloIsOff) {
    smtp_.options().use_ehlo = false;
    server_.Send(kGreeting).Expect("HELO client.test").Send("250 hello").Expect("QUIT");
    Connect();
    smtp_.Close();
    server_.Wait();
    EXPECT_TRUE(server_.Errors().empty());
}

// The expected list requires that the keyword "auth" match in any case and that names be
// upper-cased. Names are split on spaces and "=". XAUTH and SIZE lines are ignored, repeats are
// dropped, and a bare "AUTH" adds nothing.
TEST_F(SessionTest, AuthSchemesAreCollectedOnceInOrder) {
    server_.Send(kGreeting)
        .ReadLine()
        .Send("250-fake.test")
        .Send("250-auth=login cram-md5")
        .Send("250-SIZE 1000")
        .Send("250-XAUTH LOGIN")
        .Send("250-AUTH  PLAIN=LOGIN")
        .Send("250 AUTH")
        .Expect("QUIT");
    Connect();
    EXPECT_EQ(smtp_.extensions().auth_schemes, (std::vector<std::string>{"LOGIN", "CRAM-MD5", "PLAIN"}));
    smtp_.Close();
    server_.Wait();
}

// With only CRAM-MD5 offered, the client sends no AUTH and delivers anyway, rather than failing.
TEST_F(SessionTest, NoUsableMechanismOfferedSendsNoAuth) {
    smtp_.SetLogin("user", "secret");
    server_.Send(kGreeting)
        .ReadLine()
        .Send("250-fake.test")
        .Send("250 AUTH CRAM-MD5")
        .Expect("RSET")
        .Send("250 ok");
    AcceptTransaction(server_, 1);
    server_.Expect("QUIT");
    Connect();
    smtp_.SendMail(message_);
    smtp_.Close();
    server_.Wait();
    EXPECT_TRUE(server_.Errors().empty());
}

TEST_F(SessionTest, EmptyHeloNameGivesTheLocalHostName) {
    smtp_.options().helo_name = "";
    // ReadLine accepts whatever hello command arrives, so the test can check afterwards what name
    // was used.
    server_.Send(kGreeting).ReadLine().Send("250 ok").Expect("QUIT");
    Connect();
    smtp_.Close();
    server_.Wait();
    EXPECT_EQ(Lines().at(0), "EHLO " + net::LocalHostName());
    EXPECT_FALSE(net::LocalHostName().empty());
}

TEST_F(SessionTest, RefusedGreetingOrHeloWritesQuitBeforeRaising) {
    struct Case {
        const char* what;
        std::vector<std::string> greeting;
        std::vector<std::string> hello_replies;  // one per hello command
        std::vector<std::string> sent;
        int code;
        // For a multi-line reply, this holds the text of each line joined with "; ".
        std::string message;  // the reply's lines on one line
    } cases[] = {
        {"greeting", {"554-go away", "554 really"}, {}, {"QUIT"}, 554, "go away; really"},
        {"helo",
         {kGreeting},
         {"502 no EHLO", "550 no HELO either"},
         {"EHLO client.test", "HELO client.test", "QUIT"},
         550,
         "no HELO either"},
    };
    for (const auto& c : cases) {
        FakeServer s;
        for (const auto& line : c.greeting) s.Send(line);
        // Each hello command consumes one reply. In the helo case, EHLO gets 502 and HELO then
        // gets 550.
        for (const auto& reply : c.hello_replies) s.ReadLine().Send(reply);
        s.Expect("QUIT");
        s.Start();
        // This client is built from fresh options rather than the fixture's, so it gets its own
        // port and HELO name.
        SmtpClient client(LocalOptions(s.Port()));
        client.options().helo_name = "client.test";
        try {
            client.Open();
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const ReplyError& e) {
            EXPECT_EQ(e.code(), c.code) << c.what;
            EXPECT_EQ(e.Message(), c.message) << c.what;
            // By the time the caller sees the error, QUIT is out and the socket closed.
            EXPECT_FALSE(client.IsConnected()) << c.what;
        }
        s.Wait();
        EXPECT_EQ(s.ReceivedLines(), c.sent) << c.what;
    }
}

TEST_F(SessionTest, EveryRefusedRecipientIsNamedAndNothingIsDelivered) {
    // Four recipients: bob and carol are accepted, later gets a 450 and nobody gets a 550. The
    // script expects a RCPT for every one of them, then QUIT with no DATA and no RSET.
    message_.recipients =
        mime::ParseAddressList("bob@example.com, later@example.com, nobody@example.com, carol@example.com");
    server_.Send(kGreeting)
        .ReadLine()
        .Send("250 ok")
        .Expect("RSET")
        .Send("250 ok")
        .ExpectPrefix("MAIL FROM:")
        .Send("250 ok")
        .Expect("RCPT TO:<bob@example.com>")
        .Send("250 ok")
        .Expect("RCPT TO:<later@example.com>")
        .Send("450 4.2.1 Try later")
        .Expect("RCPT TO:<nobody@example.com>")
        .Send("550 No such user here")
        .Expect("RCPT TO:<carol@example.com>")
        .Send("250 ok")
        .Expect("QUIT");
    Connect();
    try {
        smtp_.SendMail(message_);
        FAIL() << "no exception";
    } catch (const RecipientsRefusedError& e) {
        // The permanent refusal decides: trying again cannot mend it.
        EXPECT_EQ(e.code(), 550);
        // Each refusal's reply text is followed by its address in parentheses. The refusals are
        // joined with "; " in the order they were sent.
        EXPECT_EQ(e.Message(),
                  "4.2.1 Try later (recipient later@example.com); No such user here (recipient "
                  "nobody@example.com)");
        ASSERT_EQ(e.refused().size(), 2u);
        EXPECT_EQ(e.refused()[0].address, "later@example.com");
        EXPECT_EQ(e.refused()[1].reply.NumericCode(), 550);
    }
    // The refusal does not close the connection. The QUIT comes from the Close below.
    EXPECT_TRUE(smtp_.IsConnected());  // left for the caller to close
    smtp_.Close();
    server_.Wait();
    EXPECT_TRUE(server_.Errors().empty());
}

TEST_F(SessionTest, AllowedRefusalsDeliverToTheOthers) {
    // With rcpt_allowfails, one accepted recipient is enough for DATA to proceed.
    smtp_.options().rcpt_allowfails = true;
    message_.recipients = mime::ParseAddressList("bob@example.com, nobody@example.com");
    server_.Send(kGreeting)
        .ReadLine()
        .Send("250 ok")
        .Expect("RSET")
        .Send("250 ok")
        .ExpectPrefix("MAIL FROM:")
        .Send("250 ok")
        .Expect("RCPT TO:<bob@example.com>")
        .Send("250 ok")
        .Expect("RCPT TO:<nobody@example.com>")
        .Send("550 5.1.1 No such user")
        .Expect("DATA")
        .Send("354 go on")
        .ReadUntil(".")
        .Send("250 2.0.0 Ok: queued as 4XyZ")
        .Expect("QUIT");
    Connect();
    const TransactionResult result = smtp_.SendMail(message_);
    EXPECT_EQ(result.accepted, std::vector<std::string>{"bob@example.com"});
    ASSERT_EQ(result.refused.size(), 1u);
    EXPECT_EQ(result.refused[0].address, "nobody@example.com");
    ASSERT_TRUE(result.end_reply);
    // The reply text is kept without its numeric code.
    EXPECT_EQ(result.end_reply->Text(), std::vector<std::string>{"2.0.0 Ok: queued as 4XyZ"});
    smtp_.Close();
    server_.Wait();
    EXPECT_TRUE(server_.Errors().empty());
}

TEST_F(SessionTest, SecondMailOnOneConnectionLogsInOnce) {
    smtp_.SetLogin("user", "secret");
    server_.Send(kGreeting)
        .ReadLine()
        .Send("250-fake.test")
        .Send("250 AUTH LOGIN")
        .Expect("RSET")
        .Send("250 ok")
        .Expect("AUTH LOGIN")
        .Send("334 x")
        .ReadLine()
        .Send("334 x")
        .ReadLine()
        .Send("235 ok");
    AcceptTransaction(server_, 1);
    // A transaction whose "." was answered leaves the server ready: no RSET.
    AcceptTransaction(server_, 1);
    server_.Expect("QUIT");
    Connect();
    smtp_.SendMail(message_);
    smtp_.SendMail(message_);
    smtp_.Close();
    server_.Wait();
    EXPECT_TRUE(server_.Errors().empty());
    // Data holds one entry for each DATA body received.
    EXPECT_EQ(server_.Data().size(), 2u);
}

TEST_F(SessionTest, TheMessageGoesOutAsGivenAndStaysUnchanged) {
    // X-Mailer is the caller's field like any other; sending adds nothing to
    // the message, so a second send writes the same bytes.
    message_.extra_headers.SetHeaderValue("X-Mailer", "smtpclt-send 1.0");
    message_.parts.Add<TextPart>().text_body.push_back("text");
    // A fixed Date, so the two sends cannot fall on two sides of a second.
    message_.date = platform::EncodeDateTime(2024, 1, 2, 10, 20, 30);
    // One RSET is scripted, before the first transaction only.
    server_.Send(kGreeting).ReadLine().Send("250 ok").Expect("RSET").Send("250 ok");
    AcceptTransaction(server_, 1);
    // A transaction whose "." was answered leaves the server ready: no RSET.
    AcceptTransaction(server_, 1);
    server_.Expect("QUIT");
    Connect();
    smtp_.SendMail(message_);
    smtp_.SendMail(message_);
    smtp_.Close();
    server_.Wait();
    const auto data = server_.Data();
    ASSERT_EQ(data.size(), 2u);
    // Both bodies are byte-identical, so the first send left nothing in the message that changes
    // the second.
    EXPECT_EQ(data[0], data[1]);
    // Cuts after the CRLF that ends the last header line, so the searches below look only at
    // headers.
    const std::string headers = data[0].substr(0, data[0].find("\r\n\r\n") + 2);
    // The X-Library line appears in the output before the caller's X-Mailer, yet the count below
    // shows it was never added to the message's own header list.
    EXPECT_NE(headers.find("X-Library: smtpclt 1.0\r\nX-Mailer: smtpclt-send 1.0\r\n"), std::string::npos);
    EXPECT_EQ(message_.extra_headers.Count(), 1u);
    // The content type and transfer encoding chosen for sending were not written back into the
    // message or its part.
    EXPECT_EQ(message_.content_type, "");
    EXPECT_EQ(message_.parts[0].ContentType(), "");
    EXPECT_EQ(message_.parts[0].ContentTransfer(), "");
}

// The server closes the connection right after reading MAIL FROM.
TEST_F(SessionTest, ServerClosingMidSessionRaises) {
    server_.Send(kGreeting)
        .ReadLine()
        .Send("250 ok")
        .Expect("RSET")
        .Send("250 ok")
        .ExpectPrefix("MAIL FROM:")
        .Close();
    Connect();
    // The client is disconnected afterwards, and a later Close must not throw.
    EXPECT_THROW(smtp_.SendMail(message_), Error);
    EXPECT_FALSE(smtp_.IsConnected());
    EXPECT_NO_THROW(smtp_.Close());
    server_.Wait();
}

TEST_F(SessionTest, SilentServerEndsWithTheReadTimeout) {
    server_.Silent(4000);
    // The read timeout of 200 ms is far shorter than the 4000 passed to Silent, so it is the
    // timeout that ends the wait for the greeting.
    smtp_.options().connection.read_timeout = std::chrono::milliseconds(200);
    server_.Start();
    smtp_.options().connection.port = server_.Port();
    try {
        smtp_.Open();
        FAIL() << "no exception";
    } catch (const ReadTimeoutError& e) {
        EXPECT_EQ(e.Message(), "Read Timeout");
    }
    EXPECT_FALSE(smtp_.IsConnected());
    server_.Wait();
    // QUIT is still written after the timeout, and it is the only thing written.
    EXPECT_EQ(server_.Received(), "QUIT\r\n");
}

TEST_F(SessionTest, EndlessHelloReplyIsCutOff) {
    std::string flood;
    // 2000 continuation lines and no final line. The client gives up first, and the script still
    // gets its QUIT, as the empty error list shows.
    for (int i = 0; i < 2000; ++i) flood += "250-more\r\n";
    server_.Send(kGreeting).ReadLine().SendRaw(flood).Expect("QUIT");
    server_.Start();
    smtp_.options().connection.port = server_.Port();
    try {
        smtp_.Open();
        FAIL() << "no exception";
    } catch (const ReplyError& e) {
        EXPECT_EQ(e.Message(), "Reply too long.");
    }
    server_.Wait();
    EXPECT_TRUE(server_.Errors().empty());
}

// The envelope quotes a local part that has a space, a quote, a leading dot or a double dot, and
// escapes quotes inside it. An empty sender becomes "<>". Text already quoted, or with no domain,
// goes out as given.
TEST_F(SessionTest, EnvelopeAddresses) {
    struct Case {
        std::string from;
        std::string to;
        std::string mail_from;
        std::string rcpt_to;
    } cases[] = {
        {"alice@example.com", "bob@example.com", "MAIL FROM:<alice@example.com>",
         "RCPT TO:<bob@example.com>"},
        {"", "a.b+tag@example.com", "MAIL FROM:<>", "RCPT TO:<a.b+tag@example.com>"},
        {"john doe@example.com", "say \"hi\"@example.com", "MAIL FROM:<\"john doe\"@example.com>",
         "RCPT TO:<\"say \\\"hi\\\"\"@example.com>"},
        {".lead@example.com", "two..dots@example.com", "MAIL FROM:<\".lead\"@example.com>",
         "RCPT TO:<\"two..dots\"@example.com>"},
        {"\"already quoted\"@example.com", "postmaster", "MAIL FROM:<\"already quoted\"@example.com>",
         "RCPT TO:<postmaster>"},
    };
    for (const auto& c : cases) {
        FakeServer s;
        s.Send(kGreeting).ReadLine().Send("250 ok").Expect("RSET").Send("250 ok");
        AcceptTransaction(s, 1);
        s.Expect("QUIT");
        s.Start();
        SmtpClient client(LocalOptions(s.Port()));
        Message m;
        m.from.address = c.from;
        m.recipients.push_back({.address = c.to, .name = ""});
        client.Open();
        client.SendMail(m);
        client.Close();
        s.Wait();
        const auto lines = s.ReceivedLines();
        ASSERT_GE(lines.size(), 4u);
        // The lines are EHLO, RSET, MAIL and RCPT, so MAIL is at index 2.
        EXPECT_EQ(lines[2], c.mail_from);
        EXPECT_EQ(lines[3], c.rcpt_to);
    }
}

TEST_F(SessionTest, LineBreakInAnEnvelopeAddressIsRefusedBeforeAnyCommand) {
    // The last address is built with an explicit length of 16, so the characters after the NUL are
    // kept; a plain literal would end at the NUL.
    const std::string bad[] = {"bob@example.com>\r\nRCPT TO:<eve@example.com", "bob@exa\nmple.com",
                               "bob@exa\rmple.com", std::string("bob@exa\0mple.com", 16)};
    for (const auto& address : bad) {
        // List 0 puts the bad address in the sender, 1 in the recipients, 2 in Cc and 3 in Bcc.
        for (int list = 0; list < 4; ++list) {
            FakeServer s;
            s.Send(kGreeting).ReadLine().Send("250 ok").Expect("QUIT");
            s.Start();
            SmtpClient client(LocalOptions(s.Port()));
            Message m;
            m.from.address = "alice@example.com";
            m.recipients.push_back({.address = "bob@example.com", .name = ""});
            if (list == 0) m.from.address = address;
            if (list == 1) m.recipients.push_back({.address = address, .name = ""});
            if (list == 2) m.cc_list.push_back({.address = address, .name = ""});
            if (list == 3) m.bcc_list.push_back({.address = address, .name = ""});
            client.Open();
            try {
                client.SendMail(m);
                ADD_FAILURE() << "no exception for list " << list;
            } catch (const AddressError& e) {
                // Named, with its control characters shown as \xNN.
                EXPECT_EQ(e.Message().rfind("Invalid character in address: bob@exa", 0), 0u) << e.Message();
                // The message must contain no raw CR, LF or NUL.
                EXPECT_EQ(e.Message().find_first_of(std::string("\r\n\0", 3)), std::string::npos);
            }
            client.Close();
            s.Wait();
            // Not even RSET goes out: the addresses are checked before the transaction starts.
            EXPECT_EQ(s.ReceivedLines().size(), 2u) << list;  // EHLO and QUIT only
        }
    }
}

TEST_F(SessionTest, LineBreakInAnyCommandArgumentIsRefusedBeforeItIsWritten) {
    // The length of 3 keeps the "y" after the NUL.
    const std::string bad[] = {"x\r\nMAIL FROM:<evil@x>", "x\ny", "x\ry", std::string("x\0y", 3)};
    for (const auto& argument : bad) {
        // The HELO name: only the greeting is read, nothing but QUIT written.
        FakeServer helo;
        helo.Send(kGreeting).Expect("QUIT");
        helo.Start();
        SmtpClient client(LocalOptions(helo.Port()));
        // The HELO name is checked after the greeting is read and before EHLO is written.
        client.options().helo_name = argument;
        try {
            client.Open();
            ADD_FAILURE() << "no exception for the HELO name";
        } catch (const CommandArgumentError& e) {
            EXPECT_EQ(e.Message(), "Invalid character in HELO name");
        }
        helo.Wait();
        EXPECT_EQ(helo.ReceivedLines(), (std::vector<std::string>{"QUIT"}));

        // VRFY and EXPN: refused, and the session goes on.
        FakeServer plain;
        plain.Send(kGreeting).ReadLine().Send("250 ok").Expect("QUIT");
        plain.Start();
        SmtpClient other(LocalOptions(plain.Port()));
        other.Open();
        // VRFY and EXPN arguments are refused before anything is written, and the connection stays
        // usable for the Close below.
        EXPECT_THROW(other.VerifyMailbox(argument), CommandArgumentError);
        EXPECT_THROW(other.ExpandMailingList(argument), CommandArgumentError);
        other.Close();
        plain.Wait();
        EXPECT_EQ(plain.ReceivedLines().size(), 2u);  // EHLO and QUIT only
    }
}

TEST_F(SessionTest, TraceShowsTheDialogueButNeverTheLogin) {
    smtp_.SetLogin("user", "secret");
    std::vector<std::string> trace;
    smtp_.observer().on_trace = [&](const std::string& line) { trace.push_back(line); };
    server_.Send(kGreeting)
        .ReadLine()
        .Send("250-fake.test")
        .Send("250 AUTH LOGIN")
        .Expect("RSET")
        .Send("250 ok")
        .Expect("AUTH LOGIN")
        .Send("334 VXNlcm5hbWU6")
        .ReadLine()
        .Send("334 UGFzc3dvcmQ6")
        .ReadLine()
        .Send("535 bad credentials")
        .Expect("QUIT");
    Connect();
    EXPECT_THROW(smtp_.SendMail(message_), ReplyError);
    smtp_.Close();
    server_.Wait();
    // "> " marks a line the client sent and "< " a line it read. Only the two credential lines are
    // masked, and the AUTH LOGIN command itself stays visible.
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "< 220 fake.test ESMTP", "> EHLO client.test", "< 250-fake.test", "< 250 AUTH LOGIN",
                         "> RSET", "< 250 ok", "> AUTH LOGIN", "< 334 VXNlcm5hbWU6", "> ****",
                         "< 334 UGFzc3dvcmQ6", "> ****", "< 535 bad credentials", "> QUIT"}));
}

TEST_F(SessionTest, ExpandAndVerify) {
    server_.Send(kGreeting)
        .ReadLine()
        .Send("250 ok")
        .Expect("EXPN staff")
        .Send("250-Alice <alice@example.com>")
        .Send("250 Bob <bob@example.com>")
        .Expect("VRFY bob")
        .Send("251 Bob <bob@elsewhere.example>")
        .Expect("VRFY nobody")
        .Send("550 unknown")
        .Expect("QUIT");
    Connect();
    smtp_.ExpandMailingList("staff");
    // A multi-line reply is kept whole in last_reply.
    EXPECT_EQ(smtp_.last_reply().Text().size(), 2u);
    // A 251 reply counts as success, and its text is returned.
    EXPECT_EQ(smtp_.VerifyMailbox("bob"), "Bob <bob@elsewhere.example>");
    // A 550 reply to VRFY raises ReplyError, and the session goes on to QUIT.
    EXPECT_THROW(smtp_.VerifyMailbox("nobody"), ReplyError);
    smtp_.Close();
    server_.Wait();
    EXPECT_TRUE(server_.Errors().empty());
}

}  // namespace smtpclt::smtp
