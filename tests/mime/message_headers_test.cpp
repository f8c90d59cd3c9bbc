// The header block a message builds: every generated field in its place,
// the prepared content type, the UU refusal, raw lines replaced in place,
// and the invariants of the model. Date and zone are fixed so each line is
// compared byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/Message.h"
#include "platform/Locale.h"
#include "platform/TextUtils.h"

namespace smtpclt::mime {

using platform::EncodeDateTime;
using platform::FixedClock;
using platform::FixedTimeZone;
using platform::Locale;
using platform::TimeZoneId;

namespace {

using Lines = std::vector<std::string>;

// Tue, 5 Mar 2024 09:07:03 in a zone one hour east of UTC.
const FixedClock kClock(EncodeDateTime(2024, 3, 5, 9, 7, 3));
// A standard-time zone with bias -60 and no extra bias, which is why kDateLine ends in "+0100".
const FixedTimeZone kZone({TimeZoneId::kStandard, -60, 0, 0});
const std::string kDateLine = "Date: Tue, 5 Mar 2024 09:07:03 +0100";

// Each test starts from a default user locale and the fixed clock and zone, so the generated Date
// line is always kDateLine unless a test sets its own date.
class MessageHeaders : public ::testing::Test {
protected:
    void SetUp() override {
        Locale::SetUser(Locale());
        msg_.clock = &kClock;
        msg_.time_zone = &kZone;
    }

    // BuildHeaders returns a header list through a pointer; its lines are copied so whole blocks
    // can be compared with one EXPECT_EQ.
    Lines Build() {
        auto headers = msg_.BuildHeaders();
        return Lines(headers->begin(), headers->end());
    }

    Message msg_;
};

// Without a content type, charset or parts, no MIME fields appear; Date, X-Priority and X-Library
// are written every time.
TEST_F(MessageHeaders, EmptyMessageCarriesOnlyTheAlwaysPresentFields) {
    EXPECT_EQ(Build(), (Lines{kDateLine, "X-Priority: 3", "X-Library: smtpclt 1.0"}));
}

// Fields are assigned in an order different from the expected output, which shows the output order
// is fixed by the builder. Extra headers follow the generated fields unchanged, even a second
// Subject, and added fields come last in insertion order.
TEST_F(MessageHeaders, EveryFieldInItsOrderWithExtraHeadersLast) {
    msg_.extra_headers.Add("X-Mailer: test");
    msg_.extra_headers.Add("Subject: second");
    msg_.references = "<ref@example.com>";
    msg_.in_reply_to = "<parent@example.com>";
    msg_.message_id = "<id@example.com>";
    msg_.added_fields.push_back({"X-Tag", "one"});
    msg_.added_fields.push_back({"X-Tag", "two"});
    msg_.reply_to.push_back({.address = "reply@example.com", .name = ""});
    msg_.sender.address = "sender@example.com";
    msg_.content_type = "text/plain";
    msg_.cc_list.push_back({.address = "cc@example.com", .name = ""});
    msg_.recipients.push_back({.address = "to1@example.com", .name = ""});
    msg_.recipients.push_back({.address = "to2@example.com", .name = ""});
    msg_.subject = "Hello";
    msg_.from.address = "from@example.com";
    msg_.priority = MessagePriority::kHighest;

    EXPECT_EQ(Build(), (Lines{
                           "From: from@example.com",
                           "Subject: Hello",
                           "To: to1@example.com, to2@example.com",
                           "Cc: cc@example.com",
                           "Content-Type: text/plain",
                           "MIME-Version: 1.0",
                           "Sender: sender@example.com",
                           "Reply-To: reply@example.com",
                           "In-Reply-To: <parent@example.com>",
                           "References: <ref@example.com>",
                           kDateLine,
                           "Message-ID: <id@example.com>",
                           "X-Priority: 1",
                           "X-Library: smtpclt 1.0",
                           "X-Mailer: test",
                           "Subject: second",
                           "X-Tag: one",
                           "X-Tag: two",
                       }));
}

// kHighest gives 1 and kLowest 5; kNormal's 3 is the value seen in every other test.
TEST_F(MessageHeaders, PriorityGivesItsOrdinalPlusOne) {
    const std::pair<MessagePriority, std::string> cases[] = {
        {MessagePriority::kHighest, "1"}, {MessagePriority::kHigh, "2"},   {MessagePriority::kNormal, "3"},
        {MessagePriority::kLow, "4"},     {MessagePriority::kLowest, "5"},
    };
    for (const auto& [priority, value] : cases) {
        msg_.priority = priority;
        EXPECT_EQ(msg_.BuildHeaders()->HeaderValue("X-Priority"), value);
    }
}

// A set date replaces the clock, but it is still written with the zone's offset.
TEST_F(MessageHeaders, FixedDateIsWrittenInsteadOfTheClock) {
    msg_.date = EncodeDateTime(2001, 12, 31, 23, 59, 58);
    EXPECT_EQ(Build()[0], "Date: Mon, 31 Dec 2001 23:59:58 +0100");
    // No date again: the moment of writing.
    msg_.date.reset();
    EXPECT_EQ(Build()[0], kDateLine);
}

// With default settings, non-ASCII words become Q-encoded words labelled ISO-8859-1, and a display
// name is followed by the address in angle brackets.
TEST_F(MessageHeaders, SubjectAndNamesAreEncodedWithTheChosenSettings) {
    msg_.subject =
        "Gr\xFC\xDF"
        "e";
    msg_.from.name = "J\xF6rg";
    msg_.from.address = "j@example.com";
    Lines lines = Build();
    EXPECT_EQ(lines[0], "From: =?ISO-8859-1?Q?J=F6rg?= <j@example.com>");
    EXPECT_EQ(lines[1], "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=");

    // The message's charset decides every header word.
    msg_.charset.header_encoding = 'B';
    msg_.charset.header_name = "UTF-8";
    lines = Build();
    EXPECT_EQ(lines[1], "Subject: =?UTF-8?B?R3L832U=?=");
}

// The charset joins the content type as a parameter on a folded line opened by a tab. Building
// works on a copy: content_type keeps its value, and a second build repeats the same lines.
TEST_F(MessageHeaders, CharSetJoinsTheContentTypeWithoutParts) {
    msg_.content_type = "text/plain";
    msg_.charset.body_name = "iso-8859-1";
    EXPECT_EQ(Build(), (Lines{"Content-Type: text/plain;", "\tcharset=\"iso-8859-1\"", "MIME-Version: 1.0",
                              kDateLine, "X-Priority: 3", "X-Library: smtpclt 1.0"}));
    // The message is not changed: a second build gives the same lines.
    EXPECT_EQ(msg_.content_type, "text/plain");
    EXPECT_EQ(Build()[1], "\tcharset=\"iso-8859-1\"");
}

// With no content type, the charset parameter stands alone after the field name.
TEST_F(MessageHeaders, CharSetAloneGivesABareParameter) {
    msg_.charset.body_name = "iso-8859-1";
    EXPECT_EQ(Build()[0], "Content-Type: charset=\"iso-8859-1\"");
}

// One attachment turns a text/html message into multipart/mixed with a fixed boundary; the charset
// parameter still follows.
TEST_F(MessageHeaders, AttachmentMakesTheMessageMultipartMixed) {
    msg_.content_type = "text/html";
    msg_.charset.body_name = "iso-8859-1";
    msg_.parts.Add<Attachment>("/tmp/report.pdf");
    EXPECT_EQ(Build(), (Lines{"Content-Type: multipart/mixed;",
                              " boundary=\"=_NextPart_2rfkojqesadvnqw3nerasdf\";", "\tcharset=\"iso-8859-1\"",
                              "MIME-Version: 1.0", kDateLine, "X-Priority: 3", "X-Library: smtpclt 1.0"}));
    EXPECT_EQ(msg_.content_type, "text/html");
}

// Two texts alone give multipart/alternative, and attachments give multipart/mixed. An attachment
// with a Content-ID counts as related and as an attachment, and turns the message into
// multipart/related around an alternative part, with a boundary of its own.
TEST_F(MessageHeaders, ContentTypeFollowsTheParts) {
    struct Case {
        int attachments;
        int related;
        int texts;
        std::string content_type;
    };
    const Case cases[] = {
        {0, 0, 0, "text/plain"},
        {0, 0, 2, "multipart/alternative; boundary=\"=_NextPart_2rfkojqesadvnqw3nerasdf\""},
        {2, 0, 1, "multipart/mixed; boundary=\"=_NextPart_2rfkojqesadvnqw3nerasdf\""},
        {1, 1, 1,
         "multipart/related; type=\"multipart/alternative\"; "
         "boundary=\"=_NextPart_2relrfksadvnqojqew3nerasdf\""},
    };
    for (const Case& c : cases) {
        Message m;
        m.content_type = "text/plain";
        for (int i = 0; i < c.attachments; ++i) m.parts.Add<Attachment>("f" + std::to_string(i));
        for (int i = 0; i < c.related; ++i)
            m.parts.Add<Attachment>("r").extra_headers.Add("Content-ID: <r@x>");
        for (int i = 0; i < c.texts; ++i) m.parts.Add<TextPart>();
        auto headers = m.BuildHeaders();
        EXPECT_EQ(headers->HeaderValue("Content-Type"), c.content_type);
        EXPECT_EQ(m.content_type, "text/plain");
        EXPECT_EQ(m.parts.NumAttachments(), c.attachments + c.related);
        EXPECT_EQ(m.parts.NumRelated(), c.related);
        EXPECT_EQ(m.parts.NumTextParts(), c.texts);
        // Every case declares its type, so every one says its MIME version.
        EXPECT_NE(headers->IndexOfHeader("MIME-Version"), HeaderList::kNone);
    }
}

// The argument of BuildHeaders says whether the transport carries 8-bit data. In UU mode an ASCII
// body gets no MIME fields. An 8-bit body gets a content type with its charset, and then
// quoted-printable over a 7-bit transport or "8bit" over an 8-bit one. An HTML body declares its
// type and charset but no transfer encoding.
TEST_F(MessageHeaders, UUModeDeclaresABodyReadersWouldMisread) {
    struct Case {
        const char* content_type;
        std::string body;
        bool eight_bit_transport;
        Lines mime_lines;  // what comes before the Date line
    } cases[] = {
        {"text/plain", "plain ASCII", false, {}},
        {"", "plain ASCII", true, {}},
        // 8-bit text never goes raw to a 7-bit server: the whole body, blocks
        // included, goes quoted-printable.
        {"text/plain",
         "caf\xC3\xA9",
         false,
         {"Content-Type: text/plain;", "\tcharset=\"utf-8\"", "MIME-Version: 1.0",
          "Content-Transfer-Encoding: quoted-printable"}},
        {"text/plain",
         "caf\xC3\xA9",
         true,
         {"Content-Type: text/plain;", "\tcharset=\"utf-8\"", "MIME-Version: 1.0",
          "Content-Transfer-Encoding: 8bit"}},
        {"text/html",
         "<p>hi</p>",
         false,
         {"Content-Type: text/html;", "\tcharset=\"utf-8\"", "MIME-Version: 1.0"}},
    };
    for (const Case& c : cases) {
        Message m;
        m.clock = &kClock;
        m.time_zone = &kZone;
        m.attachment_layout = AttachmentLayout::kUu;
        m.content_type = c.content_type;
        m.charset.body_name = "utf-8";
        m.body.push_back(c.body);
        m.parts.Add<Attachment>("a.bin");
        auto headers = m.BuildHeaders(c.eight_bit_transport);
        Lines expected = c.mime_lines;
        for (const char* line : {kDateLine.c_str(), "X-Priority: 3", "X-Library: smtpclt 1.0"})
            expected.push_back(line);
        EXPECT_EQ(Lines(headers->begin(), headers->end()), expected) << c.content_type << " " << c.body;
    }
}

// Lines opening with a space or tab are continuations, so the Subject field is joined from all its
// lines before searching. The second check looks for the encoded form of the lone mark named in
// the comment below.
TEST_F(MessageHeaders, JapaneseSubjectsKeepTheirCharactersWhole) {
    msg_.charset.header_name = "ISO-2022-JP";
    msg_.charset.header_encoding = 'Q';
    msg_.charset.transfer = HeaderTransfer::kIso2022Jp;
    // Twelve half-width "ga" (U+FF76 U+FF9E): no word ends between a kana and
    // its voiced sound mark, so no word holds the mark alone (JIS 0x212B).
    std::string ga;
    for (int i = 0; i < 12; ++i) ga += "\xEF\xBD\xB6\xEF\xBE\x9E";
    msg_.subject = ga;
    std::string subject;
    for (const std::string& line : Build())
        if (line.rfind("Subject: ", 0) == 0 || line.rfind(" ", 0) == 0 || line.rfind("\t", 0) == 0)
            subject += line;
    EXPECT_NE(subject.find("=?ISO-2022-JP?Q?"), std::string::npos) << subject;
    EXPECT_EQ(subject.find("=1B$B!+"), std::string::npos) << subject;
    // "e acute" has no ISO-2022-JP form: no empty encoded word, and no field.
    msg_.subject = "\xC3\xA9";
    for (const std::string& line : Build()) {
        EXPECT_EQ(line.find("?Q?"
                            "?="),
                  std::string::npos)
            << line;
        EXPECT_NE(line.rfind("Subject:", 0), 0u) << line;
    }
}

// The first encoded word of From and of Subject starts on the field's own line, not on a
// continuation, and no line exceeds 78 bytes.
TEST_F(MessageHeaders, AnOpeningEncodedWordSharesTheFieldsLine) {
    msg_.subject = "\xC3\xA9t\xC3\xA9 " + std::string(40, 'x') + " \xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9";
    msg_.from.name = std::string("\xC3\xA9") + std::string(60, 'y');
    msg_.from.address = "j@example.com";
    msg_.charset.header_name = "UTF-8";
    const Lines lines = Build();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("From: =?UTF-8?Q?", 0), 0u) << lines[0];
    const auto subject = std::find_if(lines.begin(), lines.end(),
                                      [](const std::string& l) { return l.rfind("Subject:", 0) == 0; });
    ASSERT_NE(subject, lines.end());
    EXPECT_EQ(subject->rfind("Subject: =?UTF-8?Q?", 0), 0u) << *subject;
    for (const std::string& line : lines) EXPECT_LE(line.size(), 78u) << line;
}

// 600 pairs of "a " plus a leading quote make a 1201-byte subject inside quotes, which must still
// be folded. HeaderValue unfolds the lines, and the result equals the subject without its trailing
// blank.
TEST_F(MessageHeaders, NoLineIsLongerThan998BytesEvenInsideQuotes) {
    std::string subject = "\"";
    for (int i = 0; i < 600; ++i) subject += "a ";
    msg_.subject = subject;
    msg_.from.name = "\"" + subject;  // a name with a quote of its own, quoted again
    msg_.from.address = "j@example.com";
    const auto headers = msg_.BuildHeaders();
    for (const std::string& line : *headers) EXPECT_LE(line.size(), 998u);
    // Unfolding (RFC 5322 section 2.2.3) gives the texts back.
    EXPECT_EQ(headers->HeaderValue("Subject"), platform::Trim(subject));
}

TEST_F(MessageHeaders, SenderIsWrittenInTheSafeFormOfEveryAddress) {
    msg_.sender.name = "Evil\nBcc: victim@example.com";
    msg_.sender.address = "s@example.com";
    for (const std::string& line : Build()) EXPECT_NE(line.rfind("Bcc:", 0), 0u) << line;
    EXPECT_EQ(Build()[0], "Sender: Evil =?ISO-8859-1?Q?Bcc=3A_victim=40example=2Ecom?= <s@example.com>");
}

// UU mode drops Content-Type and MIME-Version even with a content type and a charset set, and
// leaves content_type as it was.
TEST_F(MessageHeaders, UUModeWritesNoMIMEFields) {
    msg_.attachment_layout = AttachmentLayout::kUu;
    msg_.content_type = "text/plain";
    msg_.charset.body_name = "iso-8859-1";
    msg_.parts.Add<Attachment>("a.bin");
    EXPECT_EQ(Build(), (Lines{kDateLine, "X-Priority: 3", "X-Library: smtpclt 1.0"}));
    EXPECT_EQ(msg_.content_type, "text/plain");
}

// Both a text part and a related attachment throw MessageError in UU mode. The parts are cleared
// between rounds, and content_type is unchanged even when building fails.
TEST_F(MessageHeaders, UUModeRefusesTextPartsAndRelatedAttachments) {
    msg_.attachment_layout = AttachmentLayout::kUu;
    msg_.content_type = "text/plain";
    msg_.charset.body_name = "x";
    for (int related = 0; related < 2; ++related) {
        msg_.parts.Clear();
        if (related)
            msg_.parts.Add<Attachment>("a").extra_headers.Add("Content-ID: <a@b>");
        else
            msg_.parts.Add<TextPart>();
        try {
            msg_.BuildHeaders();
            ADD_FAILURE() << "no exception";
        } catch (const MessageError& e) {
            EXPECT_EQ(e.Message(), "Invalid Encoding. UU only allows Body and Attachments");
        }
        EXPECT_EQ(msg_.content_type, "text/plain");
    }
}

// Six addresses would make one long To line; folding keeps each line within 78 bytes, and
// HeaderValue joins them back into one comma-separated value.
TEST_F(MessageHeaders, LongHeaderLinesAreFolded) {
    for (int i = 0; i < 6; ++i)
        msg_.recipients.push_back({.address = "recipient" + std::to_string(i) + "@example.com", .name = ""});
    for (const std::string& line : Build()) EXPECT_LE(line.size(), 78u) << line;
    EXPECT_EQ(msg_.BuildHeaders()->HeaderValue("To"),
              "recipient0@example.com, recipient1@example.com, recipient2@example.com, "
              "recipient3@example.com, recipient4@example.com, recipient5@example.com");
}

// ---------------------------------------------------------------------------
// Model invariants

TEST(MessageModel, ResetClearsFieldsButKeepsEncodingSettings) {
    // Every field listed below is set to a non-default value so Reset's effect on each can be
    // seen. Reset clears the addresses, texts, date, extra headers, body and parts, including
    // charset.body_name, returns priority to kNormal, and keeps attachment_layout.
    Message msg;
    msg.attachment_layout = AttachmentLayout::kXx;
    msg.from.SetText("a@b.c");
    msg.sender.SetText("s@b.c");
    msg.recipients.push_back({.address = "x@y", .name = ""});
    msg.cc_list.push_back({.address = "x@y", .name = ""});
    msg.bcc_list.push_back({.address = "x@y", .name = ""});
    msg.reply_to.push_back({.address = "x@y", .name = ""});
    msg.subject = msg.references = msg.content_type = msg.charset.body_name = "v";
    msg.date = EncodeDateTime(1902, 9, 26, 0, 0, 0);
    msg.priority = MessagePriority::kLow;
    msg.extra_headers.Add("A: b");
    msg.body.push_back("text");
    msg.parts.Add<Attachment>("f");

    msg.Reset();

    EXPECT_TRUE(msg.from.address.empty() && msg.sender.address.empty());
    EXPECT_EQ(msg.recipients.size() + msg.cc_list.size() + msg.bcc_list.size() + msg.reply_to.size(), 0u);
    EXPECT_EQ(msg.subject + msg.references + msg.content_type + msg.charset.body_name, "");
    EXPECT_FALSE(msg.date);
    EXPECT_EQ(msg.priority, MessagePriority::kNormal);
    EXPECT_TRUE(msg.extra_headers.Empty() && msg.body.empty());
    EXPECT_EQ(msg.parts.Count(), 0u);
    EXPECT_EQ(msg.attachment_layout, AttachmentLayout::kXx);
}

}  // namespace

}  // namespace smtpclt::mime
