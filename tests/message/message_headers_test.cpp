// The header block a message builds: every generated field in its place,
// the prepared content type, the UU refusal, raw lines replaced in place,
// and the invariants of the model. Date and zone are fixed so each line is
// compared byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/Message.h"
#include "message/MessageEncoderList.h"
#include "platform/Locale.h"

namespace {

using Lines = std::vector<std::string>;

// Tue, 5 Mar 2024 09:07:03 in a zone one hour east of UTC.
const TFixedClock kClock(EncodeDateTime(2024, 3, 5, 9, 7, 3));
// A bias of -60 minutes is written as +0100 in kDateLine, so the written offset has the opposite
// sign of the bias.
const TFixedTimeZone kZone({TTimeZoneId::tiStandard, -60, 0, 0});
// Most expected header blocks below end with this line, so changing kClock or kZone means changing
// this string too.
const std::string kDateLine = "Date: Tue, 5 Mar 2024 09:07:03 +0100";

// Each test gets a fresh TIdMessage whose date comes from the fixed clock and zone, so every
// header line can be compared exactly.
class MessageHeaders : public ::testing::Test {
protected:
    void SetUp() override {
        // A default-constructed locale is installed before each test, so formatting does not
        // depend on a locale left by an earlier test.
        TLocale::SetUser(TLocale());
        // Both pointers refer to file-scope constants, which outlive the message.
        msg.Clock = &kClock;
        msg.TimeZone = &kZone;
    }

    // Copies the built header list into a plain vector, so EXPECT_EQ compares the whole block at
    // once and prints it on failure.
    Lines Build() {
        auto headers = msg.BuildHeaders();
        return Lines(headers->begin(), headers->end());
    }

    TIdMessage msg;
};

TEST_F(MessageHeaders, EmptyMessageCarriesOnlyTheAlwaysPresentFields) {
    // Date, X-Priority and X-Library appear even when nothing is set; the default priority gives
    // 3.
    EXPECT_EQ(Build(), (Lines{kDateLine, "X-Priority: 3", "X-Library: smtpclt 1.0"}));
}

// Fields are assigned roughly in reverse of their output order, so the expected list shows that
// the order comes from BuildHeaders and not from assignment; extra headers are appended verbatim
// after the generated ones, even a second Subject.
TEST_F(MessageHeaders, EveryFieldInItsOrderWithExtraHeadersLast) {
    msg.ExtraHeaders.Add("X-Mailer: test");
    msg.ExtraHeaders.Add("Subject: second");
    msg.ReceiptRecipient.Address = "receipt@example.com";
    msg.References = "<ref@example.com>";
    msg.Organization = "Org";
    msg.ReplyTo.Add().Address = "reply@example.com";
    msg.Sender.Address = "sender@example.com";
    msg.ContentTransferEncoding = "7bit";
    msg.ContentType = "text/plain";
    msg.NewsGroups.Add("comp.a");
    // A group containing a space is quoted, and groups are joined by a bare comma, unlike the ", "
    // between addresses in To.
    msg.NewsGroups.Add("comp b");
    msg.CCList.Add().Address = "cc@example.com";
    msg.Recipients.Add().Address = "to1@example.com";
    msg.Recipients.Add().Address = "to2@example.com";
    msg.Subject = "Hello";
    msg.From.Address = "from@example.com";
    msg.Priority = TIdMessagePriority::mpHighest;

    EXPECT_EQ(Build(), (Lines{
                           "From: from@example.com",
                           "Subject: Hello",
                           "To: to1@example.com, to2@example.com",
                           "Cc: cc@example.com",
                           "Newsgroups: comp.a,\"comp b\"",
                           "Content-Type: text/plain",
                           "Content-Transfer-Encoding: 7bit",
                           "Sender: sender@example.com",
                           "Reply-To: reply@example.com",
                           "Organization: Org",
                           "Disposition-Notification-To: receipt@example.com",
                           "References: <ref@example.com>",
                           kDateLine,
                           "X-Priority: 1",
                           "X-Library: smtpclt 1.0",
                           "X-Mailer: test",
                           "Subject: second",
                       }));
}

// The value is the priority's ordinal plus one: mpHighest (0) gives "1" and mpLowest (4) gives
// "5".
TEST_F(MessageHeaders, PriorityGivesItsOrdinalPlusOne) {
    const std::pair<TIdMessagePriority, std::string> cases[] = {
        {TIdMessagePriority::mpHighest, "1"}, {TIdMessagePriority::mpHigh, "2"},
        {TIdMessagePriority::mpNormal, "3"},  {TIdMessagePriority::mpLow, "4"},
        {TIdMessagePriority::mpLowest, "5"},
    };
    for (const auto& [priority, value] : cases) {
        msg.Priority = priority;
        EXPECT_EQ(msg.BuildHeaders()->HeaderValue("X-Priority"), value);
    }
}

// A nonzero Date is written in place of the clock's time, but the message's zone still supplies
// the +0100 suffix.
TEST_F(MessageHeaders, FixedDateIsWrittenInsteadOfTheClock) {
    msg.Date = EncodeDateTime(2001, 12, 31, 23, 59, 58);
    EXPECT_EQ(Build()[0], "Date: Mon, 31 Dec 2001 23:59:58 +0100");
    // Writing UseNowForDate, whatever the value, returns to the moment of sending.
    msg.SetUseNowForDate(false);
    EXPECT_TRUE(msg.UseNowForDate());
    // Date 0 is what the UseNowForDate getter reports as true, and Build then falls back to the
    // clock.
    EXPECT_EQ(msg.Date, 0);
    EXPECT_EQ(Build()[0], kDateLine);
}

// By default, encoded words use Q encoding with the ISO-8859-1 charset; the display name is
// encoded and the address stays in angle brackets.
TEST_F(MessageHeaders, SubjectAndNamesAreEncodedWithTheChosenSettings) {
    msg.Subject = "Gr\xFC\xDF" "e";
    msg.From.Name = "J\xF6rg";
    msg.From.Address = "j@example.com";
    Lines lines = Build();
    EXPECT_EQ(lines[0], "From: =?ISO-8859-1?Q?J=F6rg?= <j@example.com>");
    EXPECT_EQ(lines[1], "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=");

    // The event may change all three settings.
    msg.OnInitializeISO = [](TTransfer& transfer, char& letter, std::string& charSet) {
        transfer = TTransfer::bit8;
        letter = 'B';
        charSet = "UTF-8";
    };
    lines = Build();
    EXPECT_EQ(lines[1], "Subject: =?UTF-8?B?R3L832U=?=");
}

// With no parts, the charset is appended to the given type as a parameter after ";" CRLF tab, so
// the header spans two lines.
TEST_F(MessageHeaders, CharSetJoinsTheContentTypeWithoutParts) {
    msg.ContentType = "text/plain";
    msg.CharSet = "iso-8859-1";
    EXPECT_EQ(Build(), (Lines{"Content-Type: text/plain;", "\tcharset=\"iso-8859-1\"", kDateLine,
                              "X-Priority: 3", "X-Library: smtpclt 1.0"}));
    // BuildHeaders writes the prepared value back into msg.ContentType, CRLF and tab included.
    EXPECT_EQ(msg.ContentType, "text/plain;\r\n\tcharset=\"iso-8859-1\"");
}

TEST_F(MessageHeaders, CharSetAloneGivesABareParameter) {
    msg.CharSet = "iso-8859-1";
    // With ContentType empty, the header holds only the charset parameter, with no media type in
    // front of it.
    EXPECT_EQ(Build()[0], "Content-Type: charset=\"iso-8859-1\"");
}

// One attachment replaces text/html with multipart/mixed plus a boundary, keeps the charset
// parameter, and adds MIME-Version right after the Content-Type lines.
TEST_F(MessageHeaders, AttachmentMakesTheMessageMultipartMixed) {
    msg.ContentType = "text/html";
    msg.CharSet = "iso-8859-1";
    msg.Parts.Add<TIdAttachment>("/tmp/report.pdf");
    EXPECT_EQ(Build(), (Lines{"Content-Type: multipart/mixed;",
                              " boundary=\"=_NextPart_2rfkojqesadvnqw3nerasdf\";",
                              "\tcharset=\"iso-8859-1\"", "MIME-Version: 1.0", kDateLine,
                              "X-Priority: 3", "X-Library: smtpclt 1.0"}));
    EXPECT_EQ(msg.ContentType,
              "multipart/mixed; boundary=\"=_NextPart_2rfkojqesadvnqw3nerasdf\";\r\n\tcharset=\"iso-8859-1\"");
}

// An attachment with a Content-ID counts as related and also as an attachment; with no parts the
// type stays text/plain, and any related part yields multipart/related with its own boundary.
TEST_F(MessageHeaders, ContentTypeFollowsTheParts) {
    struct Case {
        int attachments;
        int related;
        int texts;
        std::string contentType;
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
        // A new message per case keeps parts from accumulating across rows, and it is built
        // without the fixture's clock and zone.
        TIdMessage m;
        m.ContentType = "text/plain";
        for (int i = 0; i < c.attachments; ++i) m.Parts.Add<TIdAttachment>("f" + std::to_string(i));
        for (int i = 0; i < c.related; ++i)
            m.Parts.Add<TIdAttachment>("r").ExtraHeaders.Add("Content-ID: <r@x>");
        for (int i = 0; i < c.texts; ++i) m.Parts.Add<TIdText>();
        auto headers = m.BuildHeaders();
        EXPECT_EQ(m.ContentType, c.contentType);
        EXPECT_EQ(m.Parts.NumAttachments(), c.attachments + c.related);
        EXPECT_EQ(m.Parts.NumRelated(), c.related);
        EXPECT_EQ(m.Parts.NumTextParts(), c.texts);
        // MIME-Version is present exactly when the message has at least one part.
        EXPECT_EQ(headers->IndexOfHeader("MIME-Version") >= 0, m.Parts.Count() > 0);
    }
}

TEST_F(MessageHeaders, UUModeWritesNoMIMEFields) {
    msg.SetEncoding(TIdMessageEncoding::meUU);
    msg.ContentType = "text/plain";
    msg.CharSet = "iso-8859-1";
    msg.ContentTransferEncoding = "7bit";
    msg.Parts.Add<TIdAttachment>("a.bin");
    EXPECT_EQ(Build(), (Lines{kDateLine, "X-Priority: 3", "X-Library: smtpclt 1.0"}));
    EXPECT_EQ(msg.ContentType, "text/plain");
}

// Both refusals throw before ContentType is touched, so it still reads text/plain afterwards.
TEST_F(MessageHeaders, UUModeRefusesTextPartsAndRelatedAttachments) {
    msg.SetEncoding(TIdMessageEncoding::meUU);
    msg.ContentType = "text/plain";
    msg.CharSet = "x";
    for (int related = 0; related < 2; ++related) {
        // Clearing between iterations leaves exactly one part in each case.
        msg.Parts.Clear();
        if (related)
            msg.Parts.Add<TIdAttachment>("a").ExtraHeaders.Add("Content-ID: <a@b>");
        else
            msg.Parts.Add<TIdText>();
        try {
            msg.BuildHeaders();
            ADD_FAILURE() << "no exception";
        } catch (const EIdMessageException& e) {
            EXPECT_EQ(e.Message(), "Invalid Encoding. UU only allows Body and Attachments");
        }
        EXPECT_EQ(msg.ContentType, "text/plain");
    }
}

// A raw header for a generated field is replaced at its own position; the Cc line and its
// tab-started continuation vanish together since no Cc is set, and To, which has no raw line,
// follows the raw lines.
TEST_F(MessageHeaders, RawHeadersAreReplacedInPlace) {
    msg.RawHeaders.Add("Received: from a by b");
    msg.RawHeaders.Add("Subject: old");
    msg.RawHeaders.Add("Cc: old@example.com");
    msg.RawHeaders.Add("\tmore@example.com");
    msg.RawHeaders.Add("X-Other: kept");
    msg.Subject = "new";
    msg.Recipients.Add().Address = "to@example.com";
    EXPECT_EQ(Build(), (Lines{"Received: from a by b", "Subject: new", "X-Other: kept",
                              "To: to@example.com", kDateLine, "X-Priority: 3",
                              "X-Library: smtpclt 1.0"}));
    // The raw lines themselves stay as they were.
    EXPECT_EQ(msg.RawHeaders.Count(), 5u);
}

// Six 22-character addresses make "To: " plus 6 x 22 plus 5 separators of 2, which is 146
// characters; each line must be cut to 78 or fewer, and HeaderValue joins the folded lines back
// into the whole value.
TEST_F(MessageHeaders, LongHeaderLinesAreFolded) {
    for (int i = 0; i < 6; ++i) msg.Recipients.Add().Address = "recipient" + std::to_string(i) + "@example.com";
    for (const std::string& line : Build()) EXPECT_LE(line.size(), 78u) << line;
    EXPECT_EQ(msg.BuildHeaders()->HeaderValue("To"),
              "recipient0@example.com, recipient1@example.com, recipient2@example.com, "
              "recipient3@example.com, recipient4@example.com, recipient5@example.com");
}

// ---------------------------------------------------------------------------
// Model invariants

TEST(MessageModel, EncodingChoosesTheAttachmentEncoder) {
    TIdMessage msg;
    // A new message starts in MIME mode with the "MIME" encoder.
    EXPECT_EQ(msg.Encoding(), TIdMessageEncoding::meMIME);
    EXPECT_EQ(msg.AttachmentEncoding(), "MIME");
    msg.SetEncoding(TIdMessageEncoding::meUU);
    EXPECT_EQ(msg.AttachmentEncoding(), "UUE");
    // Naming another encoder keeps meUU, and the parts point at the very registry entry for that
    // name, compared by address.
    msg.SetAttachmentEncoding("XXE");
    EXPECT_EQ(msg.Encoding(), TIdMessageEncoding::meUU);
    EXPECT_EQ(msg.AttachmentEncoding(), "XXE");
    EXPECT_EQ(&msg.Parts.EncoderEntry(), &FindEncoderEntry("XXE"));
    // Going back to MIME resets the attachment encoder to "MIME".
    msg.SetEncoding(TIdMessageEncoding::meMIME);
    EXPECT_EQ(msg.AttachmentEncoding(), "MIME");
}

// An unknown name throws, naming it in the message, and leaves both the setting and the parts'
// entry as they were.
TEST(MessageModel, UnknownAttachmentEncodingKeepsTheOldOne) {
    TIdMessage msg;
    msg.SetAttachmentEncoding("UUE");
    try {
        msg.SetAttachmentEncoding("BinHex");
        ADD_FAILURE() << "no exception";
    } catch (const EIdException& e) {
        EXPECT_EQ(e.Message(), "Message encoder not found: BinHex");
    }
    EXPECT_EQ(msg.AttachmentEncoding(), "UUE");
    EXPECT_EQ(&msg.Parts.EncoderEntry(), &FindEncoderEntry("UUE"));
}

// Reset empties every content field and list but keeps Encoding, AttachmentEncoding, NoEncode and
// NoDecode.
TEST(MessageModel, ResetClearsFieldsButKeepsEncodingSettings) {
    TIdMessage msg;
    msg.SetEncoding(TIdMessageEncoding::meUU);
    msg.SetAttachmentEncoding("XXE");
    msg.NoEncode = true;
    msg.NoDecode = true;
    msg.From.SetText("a@b.c");
    msg.Sender.SetText("s@b.c");
    msg.ReceiptRecipient.SetText("r@b.c");
    msg.Recipients.Add().Address = "x@y";
    msg.CCList.Add().Address = "x@y";
    msg.BccList.Add().Address = "x@y";
    msg.ReplyTo.Add().Address = "x@y";
    msg.Subject = msg.Organization = msg.References = msg.ContentType = msg.CharSet =
        msg.ContentTransferEncoding = msg.ContentDisposition = "v";
    // A nonzero Date turns off UseNowForDate until Reset.
    msg.Date = 1000;
    msg.Priority = TIdMessagePriority::mpLow;
    msg.NewsGroups.Add("n");
    msg.RawHeaders.Add("A: b");
    msg.ExtraHeaders.Add("A: b");
    // MIMEBoundary is a stack, and Reset empties it.
    msg.MIMEBoundary.Push("b");
    msg.Body.Add("text");
    msg.Parts.Add<TIdAttachment>("f");

    msg.Reset();

    EXPECT_TRUE(msg.From.Address.empty() && msg.Sender.Address.empty() && msg.ReceiptRecipient.Address.empty());
    EXPECT_EQ(msg.Recipients.Count() + msg.CCList.Count() + msg.BccList.Count() + msg.ReplyTo.Count(), 0u);
    EXPECT_EQ(msg.Subject + msg.Organization + msg.References + msg.ContentType + msg.CharSet +
                  msg.ContentTransferEncoding + msg.ContentDisposition,
              "");
    EXPECT_TRUE(msg.UseNowForDate());
    EXPECT_EQ(msg.Priority, TIdMessagePriority::mpNormal);
    EXPECT_TRUE(msg.NewsGroups.Empty() && msg.RawHeaders.Empty() && msg.ExtraHeaders.Empty() && msg.Body.Empty());
    EXPECT_EQ(msg.MIMEBoundary.Count(), 0u);
    EXPECT_EQ(msg.Parts.Count(), 0u);
    EXPECT_EQ(msg.Encoding(), TIdMessageEncoding::meUU);
    EXPECT_EQ(msg.AttachmentEncoding(), "XXE");
    EXPECT_TRUE(msg.NoEncode);
    EXPECT_TRUE(msg.NoDecode);
}

}  // namespace
