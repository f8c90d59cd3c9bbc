// Internationalised addresses in a session against a scripted server: UTF-8
// domains go as A-labels in the envelope, UTF-8 local parts need SMTPUTF8
// (RFC 6531), and the header fields follow what the server takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "common/FakeServer.h"
#include "mime/EmailAddress.h"
#include "mime/Message.h"
#include "smtp/EnvelopeAddress.h"
#include "smtp/SmtpClient.h"

namespace smtpclt::smtp {

using mime::AddressError;
using mime::Message;
using test::FakeServer;

namespace {

// The literal is split after the escape because 'c' is a hex digit: "\xBCcher" would be read as
// one escape.
const std::string kBuecher =
    "b\xC3\xBC"
    "cher.example";  // bücher.example
// The A-label form the tests expect in the envelope for kBuecher.
const std::string kAce = "xn--bcher-kva.example";
const std::string kBuerger =
    "b\xC3\xBC"
    "rger";  // bürger

// A server offering the given keywords after EHLO.
void Offer(FakeServer& s, const std::vector<std::string>& keywords) {
    // Example: {"8BITMIME", "SMTPUTF8"} gives "250-fake.test", "250-8BITMIME", "250 SMTPUTF8"; an
    // empty list gives one "250 fake.test" line, ending the reply at once.
    s.Send("220 fake.test ESMTP").Expect("EHLO client.test");
    s.Send(keywords.empty() ? "250 fake.test" : "250-fake.test");
    for (std::size_t i = 0; i < keywords.size(); ++i)
        s.Send((i + 1 < keywords.size() ? "250-" : "250 ") + keywords[i]);
}

// A fresh client per session with no login, so the scripts contain no AUTH.
SmtpClient Client(int port) {
    SmtpOptions options;
    options.connection.host = "127.0.0.1";
    options.connection.port = port;
    options.connection.connect_timeout = std::chrono::milliseconds(5000);
    options.connection.read_timeout = std::chrono::milliseconds(5000);
    options.helo_name = "client.test";
    return SmtpClient(options);
}

// The sender gets the display name "Alice" and the recipient none, which is why the expected From
// lines are quoted names and the To lines bare addresses.
void Fill(Message& m, const std::string& from, const std::string& to) {
    m.from.address = from;
    m.from.name = "Alice";
    m.recipients.push_back({.address = to, .name = ""});
    m.subject = "Hi";
    m.body.push_back("Hello");
}

// The header lines of the data, up to the blank line.
std::vector<std::string> HeaderLines(const std::string& data) {
    // Stops at the first empty line or when no CRLF is left; "A\r\nB\r\n\r\nbody" gives {"A",
    // "B"}.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = data.find("\r\n", start)) != std::string::npos && end > start;
         start = end + 2)
        lines.push_back(data.substr(start, end - start));
    return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

TEST(Utf8Addresses, EnvelopeAndHeadersFollowTheServer) {
    // Each case gives the offered keywords, both addresses, the exact MAIL and RCPT lines and one
    // From and one To header line to find.
    struct Case {
        const char* what;
        std::vector<std::string> keywords;
        std::string from;
        std::string to;
        std::string mail;
        std::string rcpt;
        std::string from_header;
        std::string to_header;
    } cases[] = {
        {"UTF-8 domain, no SMTPUTF8: A-labels everywhere",
         {"8BITMIME"},
         "alice@" + kBuecher,
         "bob@" + kBuecher,
         "MAIL FROM:<alice@" + kAce + ">",
         "RCPT TO:<bob@" + kAce + ">",
         "From: \"Alice\" <alice@" + kAce + ">",
         "To: bob@" + kAce},
        {"UTF-8 domain, SMTPUTF8: A-labels in the envelope, UTF-8 in the headers",
         {"SMTPUTF8"},
         "alice@" + kBuecher,
         "bob@example.com",
         "MAIL FROM:<alice@" + kAce + "> SMTPUTF8",
         "RCPT TO:<bob@example.com>",
         "From: \"Alice\" <alice@" + kBuecher + ">",
         "To: bob@example.com"},
        {"UTF-8 local part, SMTPUTF8 after the other parameters",
         {"8BITMIME", "SMTPUTF8"},
         "alice@example.com",
         kBuerger + "@" + kBuecher,
         "MAIL FROM:<alice@example.com> SMTPUTF8",
         "RCPT TO:<" + kBuerger + "@" + kAce + ">",
         "From: \"Alice\" <alice@example.com>",
         "To: " + kBuerger + "@" + kBuecher},
        {"ASCII addresses: no SMTPUTF8 even when offered",
         {"SMTPUTF8"},
         "alice@example.com",
         "bob@example.com",
         "MAIL FROM:<alice@example.com>",
         "RCPT TO:<bob@example.com>",
         "From: \"Alice\" <alice@example.com>",
         "To: bob@example.com"},
    };
    for (const auto& c : cases) {
        FakeServer s;
        Offer(s, c.keywords);
        // Exact matches on the full MAIL and RCPT lines, so an SMTPUTF8 parameter that is missing
        // or unwanted fails the script.
        s.Expect("RSET").Send("250 ok").Expect(c.mail).Send("250 ok").Expect(c.rcpt).Send("250 ok");
        s.Expect("DATA").Send("354 go on").ReadData().Send("250 queued").Expect("QUIT");
        s.Start();
        SmtpClient client = Client(s.Port());
        Message m;
        Fill(m, c.from, c.to);
        client.Open();
        client.SendMail(m);
        client.Close();
        s.Wait();
        EXPECT_TRUE(s.Errors().empty()) << c.what;
        ASSERT_EQ(s.Data().size(), 1u) << c.what;
        // Headers are compared as whole lines, so a folded or differently quoted field does not
        // match.
        const std::vector<std::string> headers = HeaderLines(s.Data()[0]);
        EXPECT_TRUE(Has(headers, c.from_header)) << c.what << "\n" << s.Data()[0];
        EXPECT_TRUE(Has(headers, c.to_header)) << c.what << "\n" << s.Data()[0];
    }
}

TEST(Utf8Addresses, Utf8LocalPartWithoutSmtpUtf8IsRefusedBeforeMail) {
    const std::string address = kBuerger + "@" + kBuecher;
    // The UTF-8 local part goes into one field per run: sender, recipient, Bcc, then Reply-To.
    for (int field = 0; field < 4; ++field) {
        FakeServer s;
        // Extensions are offered, but not SMTPUTF8.
        Offer(s, {"8BITMIME", "PIPELINING"});
        s.Expect("QUIT");
        s.Start();
        SmtpClient client = Client(s.Port());
        Message m;
        Fill(m, "alice@example.com", "bob@example.com");
        if (field == 0) m.from.address = address;
        if (field == 1) m.recipients.push_back({.address = address, .name = ""});
        if (field == 2) m.bcc_list.push_back({.address = address, .name = ""});
        if (field == 3) m.reply_to.push_back({.address = address, .name = ""});  // a header field only
        // Open still succeeds; the refusal comes from SendMail.
        client.Open();
        try {
            client.SendMail(m);
            ADD_FAILURE() << "no exception for field " << field;
        } catch (const Utf8AddressError& e) {
            EXPECT_EQ(e.Message(), "The server does not accept UTF-8 addresses (SMTPUTF8): " + address + ".");
        }
        client.Close();
        s.Wait();
        // Only EHLO and QUIT arrived: the check runs before RSET and MAIL, even for Reply-To,
        // which never enters the envelope.
        EXPECT_EQ(s.ReceivedLines(), (std::vector<std::string>{"EHLO client.test", "QUIT"})) << field;
    }
}

TEST(Utf8Addresses, DomainWithoutAsciiFormIsAnAddressErrorBeforeMail) {
    // The leading hyphen gives a domain the test expects to have no ASCII form.
    const std::string bad = "alice@-" + kBuecher;
    // SMTPUTF8 does not help here, since even with it the envelope domain must be an A-label.
    for (bool offered : {false, true}) {
        for (int field = 0; field < 2; ++field) {
            FakeServer s;
            Offer(s, offered ? std::vector<std::string>{"SMTPUTF8"} : std::vector<std::string>{});
            s.Expect("QUIT");
            s.Start();
            SmtpClient client = Client(s.Port());
            Message m;
            Fill(m, "alice@example.com", "bob@example.com");
            // Field 0 puts the bad address in the envelope, field 1 only in a header.
            if (field == 0) m.recipients.push_back({.address = bad, .name = ""});
            if (field == 1) m.reply_to.push_back({.address = bad, .name = ""});
            client.Open();
            EXPECT_THROW(client.SendMail(m), AddressError) << field;
            client.Close();
            s.Wait();
            EXPECT_EQ(s.ReceivedLines().size(), 2u) << field;  // EHLO and QUIT only
        }
    }
}

}  // namespace smtpclt::smtp
