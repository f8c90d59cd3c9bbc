// The send action against a scripted server: what the message looks like on the
// wire for the window's fields, and the status line of each outcome.
#include "app/Sender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/DateTimeText.h"
#include "app/TextCharset.h"
#include "common/FakeServer.h"
#include "mime/EmailAddress.h"
#include "platform/Clock.h"
#include "platform/TimeZone.h"

namespace smtpclt::app {

using mime::AddressError;
using platform::EncodeDateTime;
using platform::FixedClock;
using platform::FixedTimeZone;
using platform::TimeZoneId;
using test::FakeServer;

namespace {

// The fixed text that status_time returns, so each expected status line is this string, then " :
// ", then the outcome's words.
const char* const kTime = "02/01/24 10:20:30";

// Fixture: a Sender whose clock, time zone and Message-ID source are fixed, so Date and Message-ID
// come out the same on every run. It also holds a request filled the way the window fills it and
// one FakeServer that each test scripts before calling Run.
class SenderTest : public ::testing::Test {
protected:
    // Runs before each test, so a test only changes the fields it exercises. The 5000 ms connect
    // and read timeouts limit how long a script that goes wrong can hold a test up.
    void SetUp() override {
        // Only the status line uses this clock; the message's Date header comes from clock_ and
        // zone_ instead.
        core_.status_time = [] { return std::string(kTime); };
        core_.message_clock = &clock_;
        core_.message_time_zone = &zone_;
        core_.message_ids = &ids_;
        // The port is not set here: Run fills it in once the server listens.
        fields_.host = "127.0.0.1";
        fields_.connect_timeout = std::chrono::milliseconds(5000);
        fields_.read_timeout = std::chrono::milliseconds(5000);
        fields_.helo_name = "client.test";
        fields_.from = "alice@example.com";
        fields_.to = "bob@example.com";
        fields_.subject = "Hi";
        fields_.body = "Hello";
    }
    // A server that accepts one message (without login).
    void AcceptOne() {
        // Steps must be queued in the order the client writes. The client's greeting line is read
        // without checking its text, and RSET must come before the envelope.
        server_.Send("220 fake").ReadLine().Send("250 ok").Expect("RSET").Send("250 ok");
        // Prefix matches leave the envelope addresses unchecked here; the header-field test pins
        // them with exact matches.
        server_.ExpectPrefix("MAIL FROM:").Send("250 ok");
        server_.ExpectPrefix("RCPT TO:").Send("250 ok");
        // ReadData collects the message up to the end-of-data line. After the 250 the client must
        // still send QUIT for the script to finish.
        server_.Expect("DATA").Send("354 go on").ReadData().Send("250 queued").Expect("QUIT");
    }
    // Start must come before Port, because the port is known only once the server listens. Wait
    // after Send lets the server finish its script before Data or Errors is read.
    SendResult Run() {
        server_.Start();
        fields_.port = server_.Port();
        SendResult outcome = core_.Send(fields_);
        server_.Wait();
        return outcome;
    }
    // The message data (dot rule as on the wire) of the one message sent.
    std::string Data() {
        // Anything but exactly one message yields a marker string, so the comparison fails with
        // readable output instead of indexing an empty vector.
        auto data = server_.Data();
        return data.size() == 1 ? data[0] : std::string("<no message>");
    }
    std::string Headers() {
        const std::string d = Data();
        // The +2 keeps the CRLF of the last header line but drops the blank line. For "A:
        // b\r\n\r\nx", find gives 4 and substr(0, 6) is "A: b\r\n".
        return d.substr(0, d.find("\r\n\r\n") + 2);
    }

    // With zone_ this instant becomes the "Tue, 2 Jan 2024 10:20:30 +0100" Date header expected
    // below.
    FixedClock clock_{EncodeDateTime(2024, 1, 2, 10, 20, 30)};
    // The -60 here appears as +0100 in the expected Date header.
    FixedTimeZone zone_{{TimeZoneId::kUnknown, -60, 0, 0}};
    mime::FixedMessageIdSource ids_{"fixed.id"};
    Sender core_;
    SendRequest fields_;
    FakeServer server_;
};

}  // namespace

TEST_F(SenderTest, PlainTextMessageAsTheWindowSendsIt) {
    fields_.from_name = "Alice Smith";
    fields_.reply_to = "replies@example.com";
    // Lines that begin with a dot are doubled on the wire, so "." goes out as ".." and ".hidden"
    // as "..hidden". The last line still ends with CRLF.
    fields_.body = "Line one\r\n.\r\n.hidden";
    AcceptOne();
    SendResult outcome = Run();
    EXPECT_TRUE(outcome.sent);
    EXPECT_EQ(outcome.status_text, std::string(kTime) + " : Message Sent!");
    // On success failure stays empty, as it does for the status text's error case elsewhere.
    EXPECT_FALSE(outcome.failure);
    EXPECT_EQ(Data(),
              "From: \"Alice Smith\" <alice@example.com>\r\n"
              "Subject: Hi\r\n"
              "To: bob@example.com\r\n"
              "Content-Type: text/plain;\r\n"
              "\tcharset=\"iso-8859-1\"\r\n"
              "MIME-Version: 1.0\r\n"
              "Reply-To: replies@example.com\r\n"
              "Date: Tue, 2 Jan 2024 10:20:30 +0100\r\n"
              "Message-ID: <fixed.id@example.com>\r\n"
              "X-Priority: 3\r\n"
              "X-Library: smtpclt 1.0\r\n"
              "\r\n"
              "Line one\r\n"
              "..\r\n"
              "..hidden\r\n");
    EXPECT_TRUE(server_.Errors().empty());
}

TEST_F(SenderTest, EmptyOptionalBoxesAddNothing) {
    // A from_name that is set, even to "", replaces the display name parsed from the From field,
    // so From becomes the bare address.
    fields_.from_name = "";
    fields_.from = "Alice <alice@example.com>";
    // The empty attachment path adds no part: the data after the headers is only the blank line
    // and one empty body line, so the message is not multipart.
    fields_.attachments = {""};
    // With html set and no images, the body is labelled text/html.
    fields_.html = true;
    fields_.body = "";
    AcceptOne();
    EXPECT_TRUE(Run().sent);
    const std::string headers = Headers();
    EXPECT_NE(headers.find("From: alice@example.com\r\n"), std::string::npos) << headers;
    EXPECT_EQ(headers.find("Reply-To"), std::string::npos);
    EXPECT_NE(headers.find("Content-Type: text/html;\r\n"), std::string::npos);
    EXPECT_EQ(Data().substr(headers.size()), "\r\n\r\n");  // the blank line, then one empty body line
}

TEST_F(SenderTest, FromNameOnlyReplacesWhenGiven) {
    fields_.from = "Alice Parsed <alice@example.com>";
    // An unset from_name, unlike the empty one above, keeps the display name parsed from From,
    // written quoted.
    fields_.from_name.reset();
    AcceptOne();
    EXPECT_TRUE(Run().sent);
    EXPECT_NE(Headers().find("From: \"Alice Parsed\" <alice@example.com>\r\n"), std::string::npos)
        << Headers();
}

TEST_F(SenderTest, EmptyUserNameSendsNoLoginEvenWithAPassword) {
    // A password without a user name starts no login. Any AUTH command would break the script,
    // which goes from RSET straight to MAIL FROM.
    fields_.password = "secret";
    // "250-fake" and "250 AUTH LOGIN" form one multi-line EHLO reply that offers the LOGIN scheme.
    server_.Send("220 fake").ReadLine().Send("250-fake").Send("250 AUTH LOGIN").Expect("RSET").Send("250 ok");
    server_.ExpectPrefix("MAIL FROM:").Send("250 ok");
    server_.ExpectPrefix("RCPT TO:").Send("250 ok");
    server_.Expect("DATA").Send("354 go on").ReadData().Send("250 queued").Expect("QUIT");
    EXPECT_TRUE(Run().sent);
    EXPECT_TRUE(server_.Errors().empty());
}

TEST_F(SenderTest, LoginWithUserName) {
    fields_.username = "user";
    fields_.password = "secret";
    server_.Send("220 fake").ReadLine().Send("250-fake").Send("250 AUTH LOGIN").Expect("RSET").Send("250 ok");
    // The two 334 prompts are answered by the encoded user name and then the encoded password, in
    // that order. The 535 then refuses the login.
    server_.Expect("AUTH LOGIN")
        .Send("334 x")
        .Expect("dXNlcg==")
        .Send("334 x")
        .Expect("c2VjcmV0")
        .Send("535 no");
    // After a refused login only QUIT follows; no MAIL FROM is sent.
    server_.Expect("QUIT");
    SendResult outcome = Run();
    EXPECT_FALSE(outcome.sent);
    // The status carries the text of the refusing reply, "no", without its code.
    EXPECT_EQ(outcome.status_text, std::string(kTime) + " : no");
    EXPECT_TRUE(server_.Errors().empty());
}

TEST_F(SenderTest, RefusalBecomesTheStatusAndTheConnectionIsClosed) {
    server_.Send("220 fake").ReadLine().Send("250 ok").Expect("RSET").Send("250 ok");
    server_.ExpectPrefix("MAIL FROM:").Send("250 ok");
    // A 550 on RCPT TO ends the send. The status takes the reply's text and adds the refused
    // recipient in parentheses.
    server_.ExpectPrefix("RCPT TO:").Send("550 No such user here");
    server_.Expect("QUIT");
    SendResult outcome = Run();
    EXPECT_FALSE(outcome.sent);
    EXPECT_EQ(outcome.status_text, std::string(kTime) + " : No such user here (recipient bob@example.com)");
    // The QUIT could be written, so close_failure stays unset even though the send failed.
    EXPECT_FALSE(outcome.close_failure);
    EXPECT_TRUE(server_.Errors().empty());
}

TEST_F(SenderTest, MalformedAddressRaisesBeforeAnyConnection) {
    // Nothing listens on port 1: had it tried to connect, the outcome would say so.
    fields_.port = 1;
    // This To text is rejected while the addresses are parsed, before any socket is opened.
    fields_.to = "<bob@example.com> carol@example.com";
    EXPECT_THROW(core_.Send(fields_), AddressError);
    fields_.to = "bob@example.com";
    // A From value that contains CRLF raises instead of reaching the wire, where the CRLF would
    // split it into a second command line.
    fields_.from = "alice@example.com\r\nRCPT TO:<eve@example.com>";
    EXPECT_THROW(core_.Send(fields_), AddressError);
}

// One charset covers all the texts: Latin-1 when every character fits, otherwise UTF-8. In the
// first case é becomes byte E9, so the subject is "caf=E9". In the second the euro sign does not
// fit, so é stays C3 A9 and the subject is "caf=C3=A9".
TEST_F(SenderTest, CharsetFollowsTheText) {
    struct Case {
        std::string subject;
        std::string body;
        std::string content_type;
        std::string subject_line;
        std::string body_bytes;
    } cases[] = {
        // The server offers no 8BITMIME: the body's bytes go quoted-printable.
        {"caf\xC3\xA9", "na\xC3\xAFve", "text/plain;\r\n\tcharset=\"iso-8859-1\"",
         "=?ISO-8859-1?Q?caf=E9?=", "na=EFve"},
        {"caf\xC3\xA9", "price 5 \xE2\x82\xAC", "text/plain;\r\n\tcharset=\"utf-8\"",
         "=?UTF-8?Q?caf=C3=A9?=", "price 5 =E2=82=AC"},
        // A byte that is not UTF-8 is taken as the Latin-1 character it is.
        {"plain", "na\xEFve", "text/plain;\r\n\tcharset=\"iso-8859-1\"", "plain", "na=EFve"},
    };
    for (const auto& c : cases) {
        // Each case needs its own server, because a FakeServer plays one script. fields_.port is
        // pointed at it, and Run is not used since Run is tied to server_.
        FakeServer s;
        s.Send("220 fake").ReadLine().Send("250 ok").Expect("RSET").Send("250 ok");
        s.ExpectPrefix("MAIL FROM:").Send("250 ok").ExpectPrefix("RCPT TO:").Send("250 ok");
        s.Expect("DATA").Send("354 go on").ReadData().Send("250 queued").Expect("QUIT");
        s.Start();
        fields_.port = s.Port();
        fields_.subject = c.subject;
        fields_.body = c.body;
        EXPECT_TRUE(core_.Send(fields_).sent);
        s.Wait();
        ASSERT_EQ(s.Data().size(), 1u);
        const std::string data = s.Data()[0];
        EXPECT_NE(data.find("Content-Type: " + c.content_type + "\r\n"), std::string::npos) << data;
        EXPECT_NE(data.find("Subject: " + c.subject_line + "\r\n"), std::string::npos) << data;
        EXPECT_NE(data.find("\r\n\r\n" + c.body_bytes + "\r\n"), std::string::npos) << data;
        // Quoted-printable is expected in every case, including the pure-ASCII subject case,
        // because the body there still holds byte EF.
        EXPECT_NE(data.find("\r\nContent-Transfer-Encoding: quoted-printable\r\n"), std::string::npos)
            << data;
    }
}

TEST_F(SenderTest, ProgressFollowsTheBytesWritten) {
    const auto path = std::filesystem::temp_directory_path() / "smtpclt_send_core_progress.bin";
    {
        std::ofstream f(path, std::ios::binary);
        f << std::string(300000, 'x');
    }
    // The plain body with a file, and the whole tree of an HTML part.
    SendRequest rich = fields_;
    rich.html_body = "<p>Hello <img src=\"cid:logo.png\"></p>";
    rich.inline_images = {{path.string(), "logo.png"}};
    fields_.attachments = {path.string()};
    rich.attachments = fields_.attachments;
    // Both requests are copies. on_progress is reassigned on each pass, so each send reports into
    // a fresh vector.
    for (const SendRequest& request : {fields_, rich}) {
        test::FakeServer server;
        server.Send("220 fake").ReadLine().Send("250 ok").Expect("RSET").Send("250 ok");
        server.ExpectPrefix("MAIL FROM:").Send("250 ok");
        server.ExpectPrefix("RCPT TO:").Send("250 ok");
        server.Expect("DATA").Send("354 go on").ReadData().Send("250 queued").Expect("QUIT");
        server.Start();
        SendRequest fields = request;
        fields.port = server.Port();
        std::vector<std::pair<std::int64_t, std::int64_t>> reports;
        core_.on_progress = [&](std::int64_t written, std::int64_t expected) {
            reports.emplace_back(written, expected);
        };
        EXPECT_TRUE(core_.Send(fields).sent);
        server.Wait();
        ASSERT_FALSE(reports.empty());
        // Written byte counts strictly increase from one report to the next; a repeated count
        // would fail.
        for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i].first, reports[i - 1].first);
        // No line starts with a dot, so the writer's bytes are what went out:
        // the total is known exactly before the send and reached at its end.
        ASSERT_EQ(server.Data().size(), 1U);
        const auto sent = static_cast<std::int64_t>(server.Data()[0].size());
        EXPECT_EQ(reports.back().first, sent);
        // Every report's expected total equals the bytes the server received. The last written
        // count reaches that total exactly.
        for (const auto& report : reports) EXPECT_EQ(report.second, sent);
    }
    std::filesystem::remove(path);
}

// Header fields given with the request: the ones a message holds once take
// the place of the generated ones, and the envelope follows To, Cc and From
// as finally written.
TEST_F(SenderTest, HeaderFieldsReplaceTheBoxesAndTheEnvelopeFollows) {
    // The given To and From replace the generated ones and also drive the envelope: MAIL FROM and
    // RCPT TO below use dan and carol, not alice and bob. The given Date and Message-ID replace
    // the fixed clock's and id source's values. Both fields with the repeated name are kept, in
    // order, after the generated fields, and display names are written quoted.
    fields_.header_fields = {{"To", "Carol <carol@example.com>"},
                             {"From", "Dan <dan@example.org>"},
                             {"X-Ticket", "4711"},
                             {"Date", "Mon, 1 Jan 2024 00:00:00 +0000"},
                             {"Message-ID", "<given@example.org>"},
                             {"X-Ticket", "4712"}};
    server_.Send("220 fake").ReadLine().Send("250 ok").Expect("RSET").Send("250 ok");
    server_.Expect("MAIL FROM:<dan@example.org>").Send("250 ok");
    server_.Expect("RCPT TO:<carol@example.com>").Send("250 ok");
    server_.Expect("DATA").Send("354 go on").ReadData().Send("250 queued").Expect("QUIT");
    EXPECT_TRUE(Run().sent);
    EXPECT_TRUE(server_.Errors().empty());
    EXPECT_EQ(Headers(),
              "From: \"Dan\" <dan@example.org>\r\n"
              "Subject: Hi\r\n"
              "To: \"Carol\" <carol@example.com>\r\n"
              "Content-Type: text/plain;\r\n"
              "\tcharset=\"iso-8859-1\"\r\n"
              "MIME-Version: 1.0\r\n"
              "Date: Mon, 1 Jan 2024 00:00:00 +0000\r\n"
              "Message-ID: <given@example.org>\r\n"
              "X-Priority: 3\r\n"
              "X-Library: smtpclt 1.0\r\n"
              "X-Ticket: 4711\r\n"
              "X-Ticket: 4712\r\n");
}

// Uses FillMessage and BuildHeaders directly, with no server. Added fields are encoded in the
// message's charset, and only the words that need it are encoded: "5 " in X-Price stays plain. A
// long value is folded at a space onto a continuation line that starts with a space.
TEST_F(SenderTest, AddedFieldsTakeTheMessagesCharsetAndFold) {
    const std::string e_acute = "\xC3\xA9";
    const std::string euro = "\xE2\x82\xAC";
    struct Case {
        std::vector<mime::MessageField> fields;
        std::vector<std::string> lines;  // the added lines, as written
    } cases[] = {
        // Latin-1 fits every text: the header words say so.
        {{{"Comments", "caf" + e_acute}}, {"Comments: =?ISO-8859-1?Q?caf=E9?="}},
        // A euro sign anywhere makes the whole message UTF-8.
        {{{"Comments", "caf" + e_acute}, {"X-Price", "5 " + euro}},
         {"Comments: =?UTF-8?Q?caf=C3=A9?=", "X-Price: 5 =?UTF-8?Q?=E2=82=AC?="}},
        // A long value is folded like every other field.
        {{{"X-Long", "word word word word word word word word word word word word word word word end"}},
         {"X-Long: word word word word word word word word word word word word word word", " word end"}},
    };
    for (const Case& c : cases) {
        SendRequest fields = fields_;
        fields.header_fields = c.fields;
        mime::Message message;
        core_.FillMessage(fields, message);
        const auto headers = message.BuildHeaders();
        // The added lines are the last entries of the built header list, with a fold counted as
        // its own entry. So the comparison starts at Count minus the number of expected lines.
        const std::size_t first = headers->Count() - c.lines.size();
        EXPECT_EQ(
            std::vector<std::string>(headers->begin() + static_cast<std::ptrdiff_t>(first), headers->end()),
            c.lines);
    }
}

TEST_F(SenderTest, EveryMessageGetsAMessageIdFromItsSendersDomain) {
    // No source given: the random one, with the domain in its ASCII form.
    Sender core;
    // Two runs of characters from a-z and 2-7 joined by a dot, the second exactly 26 long, then @
    // and the escaped domain.
    const std::string id_pattern = "<[a-z2-7]+\\.[a-z2-7]{26}@";
    const struct {
        std::string from;
        std::string domain;
    } cases[] = {{"alice@example.com", "example.com"},
                 {"Alice <alice@b\xC3\xBC"
                  "cher.example>",
                  "xn--bcher-kva\\.example"}};
    for (const auto& c : cases) {
        SendRequest fields = fields_;
        fields.from = c.from;
        mime::Message first;
        mime::Message second;
        core.FillMessage(fields, first);
        core.FillMessage(fields, second);
        EXPECT_TRUE(std::regex_match(first.message_id, std::regex(id_pattern + c.domain + ">")))
            << first.message_id;
        // Two fills of the same request must give different IDs.
        EXPECT_NE(first.message_id, second.message_id);
    }
    // A given one is kept exactly.
    SendRequest fields = fields_;
    // A Message-ID given as a header field is kept exactly, case and punctuation included.
    fields.header_fields = {{"Message-ID", "<Kept.Exactly-1@example.org>"}};
    mime::Message message;
    core.FillMessage(fields, message);
    EXPECT_EQ(message.message_id, "<Kept.Exactly-1@example.org>");
}

// How the request's texts become the message's: the HTML part beside the
// text, the text made from it, HTML alone as the HTML body it always was,
// --html with images, and the one charset of both texts.
TEST_F(SenderTest, TheRequestsTextsBecomeTheMessagesParts) {
    // In the cases: want_html is nullopt when there is no separate HTML part, and want_related
    // counts the inline image parts.
    const std::string e_acute = "\xC3\xA9";
    struct Case {
        std::string body;
        std::optional<std::string> html_body;
        bool html;
        bool text_from_html;
        bool image;
        std::vector<std::string> want_body;
        std::optional<std::vector<std::string>> want_html;
        std::string want_type;
        std::string want_charset;
        int want_related;
    } cases[] = {
        {"text", "<p>x</p>", false, false, false, {"text"}, {{"<p>x</p>"}}, "text/plain", "iso-8859-1", 0},
        {"",
         "<p>x &amp; y</p>",
         false,
         true,
         false,
         {"x & y"},
         {{"<p>x &amp; y</p>"}},
         "text/plain",
         "iso-8859-1",
         0},
        // HTML alone, no images: the body, labelled text/html.
        {"", "<p>x</p>", false, false, false, {"<p>x</p>"}, std::nullopt, "text/html", "iso-8859-1", 0},
        {"", "<p>x</p>", false, false, true, {}, {{"<p>x</p>"}}, "text/plain", "iso-8859-1", 1},
        // --html with an image: the body is the HTML part.
        {"<p>x</p>", std::nullopt, true, false, true, {}, {{"<p>x</p>"}}, "text/plain", "iso-8859-1", 1},
        // An image and no HTML: nothing shows it, so it is an attachment.
        {"text", std::nullopt, false, false, true, {"text"}, std::nullopt, "text/plain", "iso-8859-1", 0},
        // Latin-1 text converted, and UTF-8 HTML keeps the whole message UTF-8.
        {"caf" + e_acute,
         "<p>x</p>",
         false,
         false,
         false,
         {"caf\xE9"},
         {{"<p>x</p>"}},
         "text/plain",
         "iso-8859-1",
         0},
        {"caf" + e_acute,
         "<p>caf" + e_acute + "</p>",
         false,
         false,
         false,
         {"caf" + e_acute},
         {{"<p>caf" + e_acute + "</p>"}},
         "text/plain",
         "utf-8",
         0},
    };
    for (const Case& c : cases) {
        SendRequest fields = fields_;
        fields.body = c.body;
        fields.html_body = c.html_body;
        fields.html = c.html;
        fields.text_from_html = c.text_from_html;
        // When image is set, the image part is counted as an attachment in every case, whether or
        // not it is related. The attachment check below relies on this.
        if (c.image) fields.inline_images = {{"/tmp/logo.png", "logo.png"}};
        mime::Message message;
        core_.FillMessage(fields, message);
        SCOPED_TRACE(c.body + " | " + c.html_body.value_or("(none)"));
        EXPECT_EQ(message.body, c.want_body);
        EXPECT_EQ(message.html_body, c.want_html);
        EXPECT_EQ(message.content_type, c.want_type);
        EXPECT_EQ(message.charset.body_name, c.want_charset);
        EXPECT_EQ(message.parts.NumRelated(), c.want_related);
        EXPECT_EQ(message.parts.NumAttachments(), c.image ? 1 : 0);
        if (c.want_related > 0) {
            // The image part is first. A dynamic_cast to a reference throws std::bad_cast if that
            // part is not an Attachment, which fails the test.
            const auto& image = dynamic_cast<const mime::Attachment&>(message.parts[0]);
            EXPECT_EQ(image.Disposition(), "inline");
            EXPECT_EQ(image.ContentType(), "image/png");
            // The Content-ID is the second name in angle brackets, the form a cid:logo.png
            // reference points to.
            EXPECT_EQ(image.extra_headers.HeaderValue("Content-ID"), "<logo.png>");
        }
    }
}

// Valid UTF-8 fits when every code point is at most U+00FF; for example C3 A9 C3 BF becomes E9 FF.
// Input that is not valid UTF-8 (a cut sequence, an overlong form, a surrogate) also fits and
// comes back unchanged, as Latin-1 bytes. Empty input fits and stays empty.
TEST(TextCharset, Latin1FitAndConversion) {
    struct Case {
        std::string in;
        bool fits;
        std::string latin1;
    } cases[] = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"\xC3\xA9\xC3\xBF", true, "\xE9\xFF"},
        {"\xC4\x80", false, ""},                 // U+0100
        {"\xE2\x82\xAC", false, ""},             // euro sign
        {"\xF0\x9F\x98\x80", false, ""},         // outside the BMP
        {"\xE9t\xE9", true, "\xE9t\xE9"},        // Latin-1 bytes as they are
        {"\xC3", true, "\xC3"},                  // cut sequence
        {"\xC0\xAF", true, "\xC0\xAF"},          // overlong form
        {"\xED\xA0\x80", true, "\xED\xA0\x80"},  // surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_charset::FitsLatin1(c.in), c.fits) << c.in;
        // ToLatin1 is checked only for inputs that fit.
        if (c.fits) {
            EXPECT_EQ(text_charset::ToLatin1(c.in), c.latin1) << c.in;
        }
    }
}

TEST(DateTimeText, ShortDateAndLongTimeWithoutTimeAtMidnight) {
    // The C locale fixes the short date as month/day/year, so 2 January 2024 prints as 01/02/24.
    std::setlocale(LC_TIME, "C");
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 1, 2, 10, 20, 30)), "01/02/24 10:20:30");
    // The time is left out only at exactly midnight; one second past midnight prints it.
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 1, 2, 0, 0, 0)), "01/02/24");
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 1, 2, 0, 0, 1)), "01/02/24 00:00:01");
}

}  // namespace smtpclt::app
