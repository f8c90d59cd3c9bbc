// The message writer over an in-memory connection: every byte between DATA's
// 354 and the "." line, compared exactly.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "mime/Charset.h"
#include "mime/HeaderWords.h"
#include "mime/Message.h"
#include "mime/MessageParts.h"
#include "mime/MessageWriter.h"
#include "platform/ByteSink.h"
#include "platform/FileStream.h"
#include "platform/Locale.h"
#include "platform/TimeZone.h"
#include "platform/support/ScratchDir.h"

namespace smtpclt::mime {

using platform::EncodeDateTime;
using platform::FileOpenError;
using platform::FixedTimeZone;
using platform::Locale;
using platform::ScratchDir;
using platform::TimeZoneId;
using platform::WriteTextFile;

using namespace std::string_literals;

namespace {

// 72 bytes: one full base64 line of 57 bytes and 15 more; one UU line of 45 and 27 more.
const std::string kFileBytes = "The quick brown fox jumps over the lazy dog, twice: The quick brown fox.";
// Message text as the lines it is made of, each ended with CR LF, so a
// golden message reads as it goes on the wire.
std::string CrLf(std::initializer_list<std::string> lines) {
    std::string text;
    // Each line gets its own CR LF. CrLf({"", ""}) is two bare CR LF pairs: the blank line after a
    // header block followed by one empty body line.
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// kFileBytes in base64: 57 bytes become a 76-character line, and the remaining 15 bytes become 20
// characters.
const std::string kBase64Lines = CrLf({
    "VGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcyBvdmVyIHRoZSBsYXp5IGRvZywgdHdpY2U6IFRoZSBx",
    "dWljayBicm93biBmb3gu",
});
// kFileBytes in UU: each line starts with a length character of 32 plus the byte count. That gives
// 'M' for the full 45-byte line and ';' for the last 27 bytes.
const std::string kUULines = CrLf({
    R"(M5&AE('%U:6-K(&)R;W=N(&9O>"!J=6UP<R!O=F5R('1H92!L87IY(&1O9RP@)",
    R"(;='=I8V4Z(%1H92!Q=6EC:R!B<F]W;B!F;W@N)",
});

// The boundary written at the top level when no body line starts like it. The related and
// alternative boundaries used below differ from it after "_2".
const std::string kBoundary = "=_NextPart_2rfkojqesadvnqw3nerasdf";
const std::string kDateLine = "Date: Sat, 1 Jun 2024 12:00:00 +0000\r\n";
// The lines that end every header block here. The Date comes from the fixed date and zero-offset
// zone set in SetUp.
const std::string kTrailer = kDateLine + CrLf({"X-Priority: 3", "X-Library: smtpclt 1.0"});

class WriterTest : public ::testing::Test {
protected:
    // Resetting the user locale keeps the output independent of the machine. The fixed date and
    // zone make every Date line equal kDateLine.
    void SetUp() override {
        Locale::SetUser(Locale());
        msg_.date = EncodeDateTime(2024, 6, 1, 12, 0, 0);
        msg_.time_zone = &zone_;
    }
    // Restored because TheUserLocaleChangesNothingWritten switches the user locale to Japanese.
    void TearDown() override { Locale::SetUser(Locale()); }

    // Every call appends to the same sink_. A second Write in one test therefore returns both
    // outputs joined, which is what the wire + wire checks rely on.
    std::string Write(bool headers_only = false) {
        writer_.Write(msg_, sink_, headers_only);
        return sink_.text();
    }
    // Writes the bytes to a file in the scratch directory and returns its path. Reusing a name
    // overwrites the earlier file.
    std::string File(const std::string& name, const std::string& bytes) {
        const std::string path = dir_.Path(name);
        WriteTextFile(path, bytes);
        return path;
    }
    Attachment& Attach(const std::string& name, const std::string& bytes) {
        return msg_.parts.Add<Attachment>(File(name, bytes));
    }
    // What the compose window fills in.
    void Compose(const std::string& content_type) {
        msg_.from.address = "sender@example.com";
        msg_.from.name = "Sender";
        msg_.subject = "Hello";
        msg_.recipients.push_back({.address = "to@example.com", .name = ""});
        msg_.reply_to.push_back({.address = "reply@example.com", .name = ""});
        msg_.content_type = content_type;
        msg_.charset.body_name = "iso-8859-1";
    }

    ScratchDir dir_;
    // A zone with an unknown id and zero offsets, which the Date line shows as "+0000".
    FixedTimeZone zone_{{TimeZoneId::kUnknown, 0, 0, 0}};
    // The writer's own bytes: the DATA rules are the session's (see the smtp tests).
    platform::StringSink sink_;
    // One writer serves a whole test, so a setting such as eight_bit_transport stays on for every
    // later Write in that test.
    MessageWriter writer_;
    Message msg_;
};

// The header lines Compose produces. The nameless recipient is written as a bare address, and the
// sender's name is quoted before the angle-bracketed address.
const std::string kComposedHead = CrLf({
    R"(From: "Sender" <sender@example.com>)",
    "Subject: Hello",
    "To: to@example.com",
});

// The body entry holds CR LF pairs and is split into lines at them. The dot lines are written
// unchanged, because doubling them is the DATA sink's task. The header order is Content-Type with
// its charset folded onto a tab line, then MIME-Version, then Reply-To, then the trailer.
TEST_F(WriterTest, PlainTextMessageOfTheComposeWindow) {
    Compose("text/plain");
    msg_.body.push_back("Dear reader,\r\n.\r\n..and a dot line");
    EXPECT_EQ(Write(), kComposedHead +
                           CrLf({
                               "Content-Type: text/plain;",
                               "\tcharset=\"iso-8859-1\"",
                               "MIME-Version: 1.0",
                               "Reply-To: reply@example.com",
                           }) +
                           kTrailer +
                           CrLf({
                               "",
                               "Dear reader,",
                               ".",
                               "..and a dot line",
                           }));
}

// An empty body entry still writes its empty line after the blank separator, so the text ends with
// two CR LF pairs. With reply_to cleared, no Reply-To line is written.
TEST_F(WriterTest, EmptyBodyTextOfTheWindowIsOneBlankLine) {
    Compose("text/html");
    msg_.reply_to.clear();
    msg_.body.push_back("");
    EXPECT_EQ(Write(), kComposedHead +
                           CrLf({
                               "Content-Type: text/html;",
                               "\tcharset=\"iso-8859-1\"",
                               "MIME-Version: 1.0",
                           }) +
                           kTrailer + CrLf({"", ""}));
}

// With a file attached, the message type becomes multipart/mixed, with the boundary and charset as
// continuation lines. The body becomes the first part, labelled with the message's type as 7bit,
// with no charset. The file gets octet-stream, base64 and attachment, with name and filename
// folded after eight spaces.
TEST_F(WriterTest, HtmlMessageWithOneFileOfTheComposeWindow) {
    Compose("text/html");
    msg_.body.push_back("<p>Hi</p>\r\n<p>Bye</p>");
    Attachment& file = Attach("notes.txt", kFileBytes);
    const std::string wire = Write();
    EXPECT_EQ(wire, kComposedHead +
                        CrLf({
                            "Content-Type: multipart/mixed;",
                            " boundary=\"" + kBoundary + "\";",
                            "\tcharset=\"iso-8859-1\"",
                            "MIME-Version: 1.0",
                            "Reply-To: reply@example.com",
                        }) +
                        kTrailer +
                        CrLf({
                            "",
                            "This is a multi-part message in MIME format",
                            "",
                            "--" + kBoundary,
                            "Content-Type: text/html",
                            "Content-Transfer-Encoding: 7bit",
                            "",
                            "<p>Hi</p>",
                            "<p>Bye</p>",
                            "",
                            "--" + kBoundary,
                            "Content-Type: application/octet-stream;",
                            "        name=\"notes.txt\"",
                            "Content-Transfer-Encoding: base64",
                            "Content-Disposition: attachment;",
                            "        filename=\"notes.txt\"",
                            "",
                        }) +
                        kBase64Lines + CrLf({"", "--" + kBoundary + "--"}));
    // The defaults are written, not stored: the part stays as it was given.
    EXPECT_EQ(file.ContentTransfer(), "");
    EXPECT_EQ(file.Disposition(), "");
    EXPECT_EQ(file.ContentType(), "");
    // The second Write must append exactly the same bytes. This shows the first write changed
    // neither the part nor the writer in any way that reaches the output.
    EXPECT_EQ(Write(), wire + wire);  // written twice, the same bytes
}

// The message's text/plain type labels the body part when a file forces the multipart layout.
TEST_F(WriterTest, PlainTextWithAFileKeepsItsLabel) {
    Compose("text/plain");
    msg_.body.push_back("Hi");
    Attach("notes.txt", kFileBytes);
    EXPECT_NE(Write().find("\r\n\r\n--" + kBoundary + "\r\nContent-Type: text/plain\r\n"), std::string::npos);
}

// A body line starting with "--" and a boundary moves the boundary to "_1", then "_2", and so on.
// A line that is only a prefix of "--" plus the boundary moves nothing. The related boundary after
// a bare LF moves the mixed one too. "_12" also rules out "_1", so "_2" is chosen.
TEST_F(WriterTest, ATextLineThatLooksLikeTheBoundaryMovesIt) {
    const auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        // The search restarts one character past each hit, so overlapping matches are counted too.
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    struct Case {
        std::vector<std::string> body;
        std::string boundary;
    } cases[] = {
        {{"no boundary here", "--=_NextPart_2 is only a prefix"}, kBoundary},
        {{"before", "--" + kBoundary, "after"}, kBoundary + "_1"},
        {{"--" + kBoundary + "--\r\n--" + kBoundary + "_1 and more"}, kBoundary + "_2"},
        {{"x\n--=_NextPart_2relrfksadvnqojqew3nerasdf"}, kBoundary + "_1"},
        // "_1" starts "_12" too.
        {{"--" + kBoundary + "_12"}, kBoundary + "_2"},
    };
    for (const Case& c : cases) {
        Message m;
        m.date = msg_.date;
        m.time_zone = &zone_;
        m.body = c.body;
        m.parts.Add<Attachment>(File("f.txt", "x"));
        platform::StringSink sink;
        writer_.Write(m, sink);
        const std::string& wire = sink.text();
        EXPECT_NE(wire.find("boundary=\"" + c.boundary + "\""), std::string::npos) << wire;
        // Two opening delimiters, one for the body and one for the file, and exactly one closing
        // delimiter.
        EXPECT_EQ(count(wire, "\r\n--" + c.boundary + "\r\n"), 2u) << wire;
        EXPECT_EQ(count(wire, "\r\n--" + c.boundary + "--\r\n"), 1u) << wire;
        // Each body entry appears on the wire unchanged, even when it clashes with a boundary.
        for (const std::string& entry : c.body) EXPECT_NE(wire.find(entry), std::string::npos);
    }
}

// With no sender, subject, body or parts, only the Date and trailer lines are left, followed by
// the blank line.
TEST_F(WriterTest, EmptyBodyAndNoPartsEndWithTheBlankLineAfterTheHeaders) {
    const std::string wire = Write();
    EXPECT_EQ(wire, kTrailer + "\r\n");
}

// With headers_only, the output stops after the header block and its blank line. The body and the
// multipart preamble are never written, although the message has both.
TEST_F(WriterTest, HeadersOnlyIsTheHeaderBlockAndOneBlankLine) {
    msg_.subject = "S";
    msg_.body.push_back("not sent");
    Attach("f.bin", kFileBytes);
    const std::string wire = Write(true);
    // The final kTrailer.size() + 2 bytes are the trailer lines followed by the blank line's CR
    // LF.
    EXPECT_EQ(wire.substr(wire.size() - kTrailer.size() - 2), kTrailer + "\r\n");
    EXPECT_EQ(wire.find("not sent"), std::string::npos);
    EXPECT_EQ(wire.find("This is a multi-part"), std::string::npos);
}

// A body entry is written as it stands, followed by CR LF; its line ends and
// dots are for the DATA sink (smtp tests).
TEST_F(WriterTest, BodyEntriesAreWrittenAsTheyStand) {
    // Each entry gets one CR LF appended and nothing else: no dot-stuffing, and bare CR or LF are
    // not turned into CR LF. The loop variable is a std::string made from each literal.
    for (const std::string entry : {".", "one\r\n.\r\nthree", "a\n.\nb", "a\r.\r\nb"}) {
        Message m;
        m.date = msg_.date;
        m.time_zone = &zone_;
        m.body.push_back(entry);
        platform::StringSink sink;
        writer_.Write(m, sink);
        EXPECT_EQ(sink.text(), kTrailer + "\r\n" + entry + "\r\n") << entry;
    }
}

// An empty file writes no data lines. The part header's blank line is directly followed by the
// blank line that precedes the closing delimiter.
TEST_F(WriterTest, EmptyFileGivesItsPartHeaderAndAtOnceTheBlankLine) {
    Attach("empty.dat", "");
    const std::string wire = Write();
    EXPECT_NE(wire.find("        filename=\"empty.dat\"\r\n"
                        "\r\n"
                        "\r\n"
                        "--" +
                        kBoundary + "--\r\n"),
              std::string::npos);
}

// After a file's last data line, the next delimiter comes after one blank line: the data line's CR
// LF, then "\r\n", then "--". This is the same whether the next delimiter opens a part or closes
// the message.
TEST_F(WriterTest, TwoFilesAreSeparatedByTwoBlankLines) {
    Attach("a.txt", kFileBytes);
    Attach("b.txt", "x");
    const std::string wire = Write();
    EXPECT_NE(wire.find(kBase64Lines + "\r\n\r\n--" + kBoundary +
                        "\r\nContent-Type: application/octet-stream;\r\n"
                        "        name=\"b.txt\"\r\n"),
              std::string::npos);
    EXPECT_NE(wire.find("eA==\r\n\r\n--" + kBoundary + "--\r\n"), std::string::npos);
}

// A single attachment with a Content-ID makes the writer use the related boundary throughout, so
// the default one never appears. Three opening delimiters are written for the two files.
TEST_F(WriterTest, ContentIdMakesEveryBoundaryTheRelatedOne) {
    const std::string related = "=_NextPart_2relrfksadvnqojqew3nerasdf";
    Attach("a.txt", "a");
    Attachment& image = Attach("logo.png", "png");
    image.extra_headers.Add("Content-ID: <logo@x>");
    const std::string wire = Write();
    EXPECT_NE(wire.find("boundary=\"" + related + "\""), std::string::npos);
    EXPECT_EQ(wire.find(kBoundary), std::string::npos);
    std::size_t opens = 0;
    for (std::size_t p = 0; (p = wire.find("\r\n--" + related + "\r\n", p)) != std::string::npos; ++p)
        ++opens;
    EXPECT_EQ(opens, 3u);
    // The Content-ID line from extra_headers follows the disposition lines. It is the last header
    // line, before the blank line and the 3-byte file's one base64 group.
    EXPECT_NE(wire.find("        filename=\"logo.png\"\r\nContent-ID: <logo@x>\r\n\r\ncG5n\r\n"),
              std::string::npos);
    EXPECT_NE(wire.find("\r\n--" + related + "--\r\n"), std::string::npos);
}

// Text parts and no file give a multipart/alternative header with the boundary on the same line.
// msg_.body is left out. Each text part whose type and transfer are empty is written as text/plain
// and quoted-printable, while set values are written as set. The leading dot of ".dot" stays.
TEST_F(WriterTest, TwoTextPartsAndNoFile) {
    msg_.body.push_back("body is not sent");
    TextPart& plain = msg_.parts.Add<TextPart>(std::vector<std::string>{"plain text", ".dot"});
    TextPart& html = msg_.parts.Add<TextPart>(std::vector<std::string>{"<b>x</b>"});
    html.SetContentType("text/html");
    html.SetContentTransfer("7bit");
    EXPECT_EQ(Write(), CrLf({
                           "Content-Type: multipart/alternative; boundary=\"" + kBoundary + "\"",
                           "MIME-Version: 1.0",
                       }) + kTrailer +
                           CrLf({
                               "",
                               "This is a multi-part message in MIME format",
                               "",
                               "--" + kBoundary,
                               "Content-Type: text/plain",
                               "Content-Transfer-Encoding: quoted-printable",
                               "",
                               "plain text",
                               ".dot",
                               "",
                               "--" + kBoundary,
                               "Content-Type: text/html",
                               "Content-Transfer-Encoding: 7bit",
                               "",
                               "<b>x</b>",
                               "",
                               "--" + kBoundary + "--",
                           }));
    // Like attachments, the defaults are written but never stored in the part.
    EXPECT_EQ(plain.ContentType(), "");
    EXPECT_EQ(plain.ContentTransfer(), "");
}

// The header declares multipart/alternative for one text part too, so the
// body gives it the same layout: header and body agree.
TEST_F(WriterTest, OneTextPartAndNoFileIsAnAlternativeOfOne) {
    // A single text part still gets the full multipart/alternative layout with one delimiter and
    // the closing one. msg_.body is not sent.
    msg_.body.push_back("body is not sent");
    msg_.parts.Add<TextPart>(std::vector<std::string>{"only part"});
    EXPECT_EQ(Write(), CrLf({
                           "Content-Type: multipart/alternative; boundary=\"" + kBoundary + "\"",
                           "MIME-Version: 1.0",
                       }) + kTrailer +
                           CrLf({
                               "",
                               "This is a multi-part message in MIME format",
                               "",
                               "--" + kBoundary,
                               "Content-Type: text/plain",
                               "Content-Transfer-Encoding: quoted-printable",
                               "",
                               "only part",
                               "",
                               "--" + kBoundary + "--",
                           }));
}

TEST_F(WriterTest, QuotedPrintableSplitsEntriesAtEveryLineEnd) {
    // Entries with bare line ends, and a soft break that leaves "." at a line start.
    msg_.parts.Add<TextPart>(std::vector<std::string>{"a\n.\rb  ", std::string(72, 'x') + ".y", "caf\xE9"});
    msg_.parts.Add<TextPart>(std::vector<std::string>{"second"});
    const std::string wire = Write();
    EXPECT_NE(wire.find("quoted-printable\r\n\r\n"
                        "a\r\n"
                        ".\r\n"
                        "b =20\r\n" +
                        std::string(72, 'x') +
                        "=\r\n"
                        ".y\r\n"
                        "caf=E9\r\n"
                        "\r\n--"),
              std::string::npos)
        << wire;
}

// Text parts beside a file are gathered, in order, into a nested alternative under the first mixed
// delimiter, even though the file was added between them. Inside it, two blank lines follow each
// text before the next alternative delimiter.
TEST_F(WriterTest, TextPartsBesideAFileAreNestedAlternatives) {
    const std::string alt = "=_NextPart_2altrfkojqesadvnqw3nerasdf";
    msg_.body.push_back("body is not sent");
    msg_.parts.Add<TextPart>(std::vector<std::string>{"one"});
    Attach("f.txt", "abc");
    msg_.parts.Add<TextPart>(std::vector<std::string>{"two"});
    const std::string wire = Write();
    EXPECT_NE(wire.find("\r\n" + CrLf({
                                     "",
                                     "This is a multi-part message in MIME format",
                                     "",
                                     "--" + kBoundary,
                                     "Content-Type: multipart/alternative; ",
                                     "        boundary=\"" + alt + "\"",
                                     "",
                                     "--" + alt,
                                     "Content-Type: text/plain",
                                     "Content-Transfer-Encoding: quoted-printable",
                                     "",
                                     "one",
                                     "",
                                     "",
                                     "--" + alt,
                                     "Content-Type: text/plain",
                                     "Content-Transfer-Encoding: quoted-printable",
                                     "",
                                     "two",
                                     "",
                                     "",
                                     "--" + alt + "--",
                                     "",
                                     "--" + kBoundary,
                                     "Content-Type: application/octet-stream;",
                                 })),
              std::string::npos)
        << wire;
    EXPECT_EQ(wire.find("body is not sent"), std::string::npos);
}

// The whole tree: mixed{ alternative{ text, related{ html, image } }, file },
// each level's boundary, the image inline with its Content-ID, and the one
// charset on both texts.
TEST_F(WriterTest, HtmlWithTextImageAndFileIsTheWholeTree) {
    const std::string alt = "=_NextPart_2altrfkojqesadvnqw3nerasdf";
    const std::string rel = "=_NextPart_2relrfksadvnqojqew3nerasdf";
    // html_body switches to the tree layout. The plain body becomes the alternative's first part,
    // and both texts carry the message charset on their Content-Type line.
    Compose("text/plain");
    msg_.reply_to.clear();
    msg_.body.push_back("Hello\r\nworld");
    msg_.html_body = std::vector<std::string>{"<p>Hello <img src=\"cid:logo.png\"></p>"};
    Attach("report.txt", "abc");
    Attachment& image = Attach("logo.png", "PNG");
    image.SetDisposition("inline");
    image.SetContentType("image/png");
    // The Content-ID header puts the image beside the HTML in the related level, with its own type
    // and disposition. report.txt, which has no Content-ID, stays in the mixed level with the
    // defaults.
    image.extra_headers.SetHeaderValue("Content-ID", "<logo.png>");
    EXPECT_EQ(Write(), kComposedHead +
                           CrLf({
                               "Content-Type: multipart/mixed; boundary=\"" + kBoundary + "\"",
                               "MIME-Version: 1.0",
                           }) +
                           kTrailer +
                           CrLf({
                               "",
                               "This is a multi-part message in MIME format",
                               "",
                               "--" + kBoundary,
                               "Content-Type: multipart/alternative; ",
                               "        boundary=\"" + alt + "\"",
                               "",
                               "--" + alt,
                               "Content-Type: text/plain; charset=\"iso-8859-1\"",
                               "Content-Transfer-Encoding: 7bit",
                               "",
                               "Hello",
                               "world",
                               "",
                               "--" + alt,
                               "Content-Type: multipart/related; type=\"text/html\"; ",
                               "        boundary=\"" + rel + "\"",
                               "",
                               "--" + rel,
                               "Content-Type: text/html; charset=\"iso-8859-1\"",
                               "Content-Transfer-Encoding: 7bit",
                               "",
                               "<p>Hello <img src=\"cid:logo.png\"></p>",
                               "",
                               "--" + rel,
                               "Content-Type: image/png;",
                               "        name=\"logo.png\"",
                               "Content-Transfer-Encoding: base64",
                               "Content-Disposition: inline;",
                               "        filename=\"logo.png\"",
                               "Content-ID: <logo.png>",
                               "",
                               "UE5H",
                               "",
                               "--" + rel + "--",
                               "",
                               "--" + alt + "--",
                               "",
                               "--" + kBoundary,
                               "Content-Type: application/octet-stream;",
                               "        name=\"report.txt\"",
                               "Content-Transfer-Encoding: base64",
                               "Content-Disposition: attachment;",
                               "        filename=\"report.txt\"",
                               "",
                               "YWJj",
                               "",
                               "--" + kBoundary + "--",
                           }));
}

// Only the levels a message needs: no multipart holds a single part.
TEST_F(WriterTest, HtmlTreesHaveOnlyTheLevelsTheyNeed) {
    struct Case {
        bool text;
        bool image;
        bool file;
        std::string content_type;             // of the header block, up to the first ";"
        std::vector<std::string> part_types;  // the Content-Type lines of the parts, in order
    };
    // Each case lists only the levels it needs. HTML alone stays text/html. Adding text gives
    // alternative, an image gives related, and a file gives mixed. With text and an image, related
    // nests inside alternative.
    const std::vector<Case> cases = {
        {false, false, false, "text/html", {}},
        {true, false, false, "multipart/alternative", {"text/plain", "text/html"}},
        {false, true, false, "multipart/related", {"text/html", "image/png"}},
        {true,
         true,
         false,
         "multipart/alternative",
         {"text/plain", "multipart/related", "text/html", "image/png"}},
        {false, false, true, "multipart/mixed", {"text/html", "application/octet-stream"}},
        {true,
         false,
         true,
         "multipart/mixed",
         {"multipart/alternative", "text/plain", "text/html", "application/octet-stream"}},
        {false,
         true,
         true,
         "multipart/mixed",
         {"multipart/related", "text/html", "image/png", "application/octet-stream"}},
    };
    for (const Case& c : cases) {
        Message msg;
        msg.date = EncodeDateTime(2024, 6, 1, 12, 0, 0);
        msg.time_zone = &zone_;
        if (c.text) msg.body.push_back("text");
        msg.html_body = std::vector<std::string>{"<p>html</p>"};
        if (c.file) msg.parts.Add<Attachment>(File("a.bin", "x"));
        if (c.image) {
            Attachment& image = msg.parts.Add<Attachment>(File("i.png", "y"));
            image.SetContentType("image/png");
            image.extra_headers.SetHeaderValue("Content-ID", "<i.png>");
        }
        platform::StringSink sink;
        writer_.Write(msg, sink);
        const std::string wire = sink.text();
        // The first blank line ends the message header block, and the part types are collected
        // only after it.
        const std::size_t body = wire.find("\r\n\r\n");
        const std::string head = wire.substr(0, body);
        // 14 is the length of "Content-Type: ". The type is read up to the first ';' or CR.
        const std::size_t type_at = head.find("Content-Type: ") + 14;
        EXPECT_EQ(head.substr(type_at, head.find_first_of(";\r", type_at) - type_at), c.content_type) << wire;
        std::vector<std::string> types;
        for (std::size_t at = wire.find("\r\nContent-Type: ", body); at != std::string::npos;
             at = wire.find("\r\nContent-Type: ", at + 1)) {
            // 16 is the length of "\r\nContent-Type: ". Every part header line, nested multipart
            // types included, is collected in order.
            const std::size_t start = at + 16;
            types.push_back(wire.substr(start, wire.find_first_of(";\r", start) - start));
        }
        EXPECT_EQ(types, c.part_types) << wire;
    }
}

// Each text goes as it needs: 8-bit only when the server takes it and no
// line is too long; quoted-printable otherwise, and the header of an HTML
// part alone says so.
TEST_F(WriterTest, EachTextOfTheTreeChoosesItsOwnTransfer) {
    // With 8-bit transport on, the short UTF-8 plain text goes as 8bit. The HTML is one 1202-byte
    // line, too long for 8bit, so it goes quoted-printable, each text choosing for itself.
    msg_.charset.body_name = "utf-8";
    msg_.body.push_back("caf\xC3\xA9");
    msg_.html_body = std::vector<std::string>{std::string(1200, 'a') + "\xC3\xA9"};
    writer_.eight_bit_transport = true;
    EXPECT_TRUE(writer_.SendsEightBit(msg_));
    const std::string wire = Write();
    EXPECT_NE(wire.find("Content-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: "
                        "8bit\r\n\r\ncaf\xC3\xA9\r\n"),
              std::string::npos)
        << wire;
    EXPECT_NE(
        wire.find(
            "Content-Type: text/html; charset=\"utf-8\"\r\nContent-Transfer-Encoding: quoted-printable\r\n"),
        std::string::npos)
        << wire;

    // writer_ still has eight_bit_transport set, so this short HTML goes as 8bit. Because it is
    // the only text, its type, charset (folded onto a tab line) and transfer sit in the message
    // header.
    Message html_alone;
    html_alone.date = msg_.date;
    html_alone.time_zone = &zone_;
    html_alone.charset.body_name = "utf-8";
    html_alone.html_body = std::vector<std::string>{"caf\xC3\xA9"};
    platform::StringSink sink;
    writer_.Write(html_alone, sink);
    EXPECT_NE(sink.text().find("Content-Type: text/html;\r\n\tcharset=\"utf-8\"\r\n"), std::string::npos)
        << sink.text();
    EXPECT_NE(sink.text().find("Content-Transfer-Encoding: 8bit\r\n"), std::string::npos) << sink.text();
    EXPECT_NE(sink.text().find("\r\n\r\ncaf\xC3\xA9\r\n"), std::string::npos) << sink.text();
}

// A line of the HTML that starts like one of the boundaries moves them all.
TEST_F(WriterTest, AnHtmlLineThatLooksLikeABoundaryMovesThem) {
    msg_.body.push_back("text");
    // The line matches the alternative boundary of a text-plus-HTML message. It moves to "_1", and
    // both the opening and the closing delimiters use the new value.
    msg_.html_body = std::vector<std::string>{"<p>\r\n--=_NextPart_2altrfkojqesadvnqw3nerasdf\r\n</p>"};
    const std::string wire = Write();
    EXPECT_NE(wire.find("boundary=\"=_NextPart_2altrfkojqesadvnqw3nerasdf_1\""), std::string::npos) << wire;
    EXPECT_NE(wire.find("\r\n--=_NextPart_2altrfkojqesadvnqw3nerasdf_1--\r\n"), std::string::npos) << wire;
}

// Text parts together with html_body throw MessageError before any byte reaches the sink.
TEST_F(WriterTest, TextPartsCannotGoBesideAnHtmlPart) {
    msg_.html_body = std::vector<std::string>{"<p>x</p>"};
    msg_.parts.Add<TextPart>(std::vector<std::string>{"a"});
    EXPECT_THROW(Write(), MessageError);
    EXPECT_EQ(sink_.text(), "");
}

// In UU layout, neither MIME-Version nor a Content-Type line is written, although a type and
// charset are set. The body is followed by a blank line, then "begin 660" with the name, the data
// lines, the "`" line, "end" and one final empty line.
TEST_F(WriterTest, UULayoutHasNoMimeLine) {
    msg_.attachment_layout = AttachmentLayout::kUu;
    msg_.content_type = "text/plain";
    msg_.charset.body_name = "iso-8859-1";
    msg_.body.push_back("see the file");
    Attach("fox.txt", kFileBytes);
    EXPECT_EQ(Write(), kTrailer + CrLf({"", "see the file", "", "begin 660 fox.txt"}) + kUULines +
                           CrLf({"`", "end", ""}));
}

TEST_F(WriterTest, UULayoutOfEightBitTextForASevenBitServerIsQuotedPrintableWhole) {
    msg_.attachment_layout = AttachmentLayout::kUu;
    msg_.content_type = "text/plain";
    msg_.charset.body_name = "iso-8859-1";
    msg_.body.push_back("caf\xE9 ");
    Attach("fox.txt", kFileBytes);
    std::string quoted_uu_lines = kUULines;
    // Each '=' in the UU lines becomes "=3D". p += 3 steps past the inserted text, so its own '='
    // is not replaced again.
    for (std::size_t p = 0; (p = quoted_uu_lines.find('=', p)) != std::string::npos; p += 3)
        quoted_uu_lines.replace(p, 1, "=3D");
    const std::string header = CrLf({
        "Content-Type: text/plain;",
        "\tcharset=\"iso-8859-1\"",
        "MIME-Version: 1.0",
        "Content-Transfer-Encoding: quoted-printable",
    });
    // The whole text, UU lines included, goes quoted-printable, labelled in the message header.
    // The trailing space becomes "=20".
    EXPECT_EQ(Write(), header + kTrailer + CrLf({"", "caf=E9=20", "", "begin 660 fox.txt"}) +
                           quoted_uu_lines + CrLf({"`", "end", ""}));
    // With 8BITMIME the same message goes as it is, labelled 8bit.
    writer_.eight_bit_transport = true;
    platform::StringSink eight_bit;
    writer_.Write(msg_, eight_bit);
    EXPECT_NE(eight_bit.text().find("Content-Transfer-Encoding: 8bit\r\n"), std::string::npos);
    EXPECT_NE(eight_bit.text().find("\r\n\r\ncaf\xE9 \r\n\r\nbegin 660 fox.txt\r\n" + kUULines),
              std::string::npos);
}

TEST_F(WriterTest, XXLayoutAndItsFillLine) {
    msg_.attachment_layout = AttachmentLayout::kXx;
    Attach("a.bin", "abc");
    // "abc" in XX: length character "1" (3), then the four characters of the group.
    EXPECT_EQ(Write(), kTrailer + "\r\n\r\nbegin 660 a.bin\r\n1MK7X\r\n+\r\nend\r\n\r\n");
}

TEST_F(WriterTest, AttachmentDataLinesAsTheEncoderGivesThem) {
    // UU: a line of 14 bytes begins with its length character ".".
    msg_.attachment_layout = AttachmentLayout::kUu;
    Attach("f.bin", std::string(45, 'a') + std::string(14, 'b'));
    const std::string wire = Write();
    // The final 14-byte line starts with its "." length character, followed by "`" and "end". The
    // writer does not double the dot.
    EXPECT_NE(wire.find("\r\n.8F)B8F)B8F)B8F)B8F(`\r\n`\r\nend\r\n"), std::string::npos) << wire;
}

// A large file: every encoded line in order, and nothing after the last
// but the closing boundary.
TEST_F(WriterTest, LargeAttachmentLinesInOrder) {
    // 57 × 5000 bytes make exactly 5000 full base64 lines. Three 'z' bytes encode as "enp6", so
    // each 76-character line is 19 such groups.
    std::string bytes(57 * 5000, 'z');
    Attach("big.bin", bytes);
    const std::string wire = Write();
    std::string encoded_line;
    for (int i = 0; i < 19; ++i) encoded_line += "enp6";
    EXPECT_NE(wire.find("\r\n\r\n" + encoded_line + "\r\n"), std::string::npos);
    // From the first data line to the end there are 5000 lines of 78 bytes (76 plus CR LF), then
    // the blank line and the closing delimiter. So nothing else follows the data.
    EXPECT_EQ(wire.size() - wire.find(encoded_line), 5000 * 78 + ("\r\n--" + kBoundary + "--\r\n").size());
}

TEST_F(WriterTest, UUBeginLineNeverHoldsALineBreak) {
    msg_.attachment_layout = AttachmentLayout::kUu;
    Attachment& file = Attach("f.bin", "abc");
    // Each CR and each LF in attached_name becomes "_" in the begin line, so "x\r\n.\r\nQUIT"
    // stays on one line as "x__.__QUIT".
    file.attached_name = "x\r\n.\r\nQUIT";
    const std::string wire = Write();
    EXPECT_NE(wire.find("\r\nbegin 660 x__.__QUIT\r\n"), std::string::npos) << wire;
}

TEST_F(WriterTest, AttachmentNamesInThePartHeader) {
    struct Case {
        std::string name;
        std::string name_line;
        std::string filename_line;
    };
    // Quotes and backslashes are escaped with a backslash. UTF-8 names go as name*=utf-8'' with
    // each byte as %XX. Other 8-bit names use the message charset, set to iso-8859-2 below. CR LF
    // in a name becomes "__", as in the UU begin line.
    const std::vector<Case> cases = {
        {"a \"b\" \\c.txt", "        name=\"a \\\"b\\\" \\\\c.txt\"",
         "        filename=\"a \\\"b\\\" \\\\c.txt\""},
        {"r\xC3\xA9sum\xC3\xA9.pdf", "        name*=utf-8''r%C3%A9sum%C3%A9.pdf",
         "        filename*=utf-8''r%C3%A9sum%C3%A9.pdf"},
        {"r\xE9sum\xE9.pdf", "        name*=iso-8859-2''r%E9sum%E9.pdf",
         "        filename*=iso-8859-2''r%E9sum%E9.pdf"},
        {"evil\r\nContent-Type: text", "        name=\"evil__Content-Type: text\"",
         "        filename=\"evil__Content-Type: text\""},
    };
    msg_.charset.body_name = "iso-8859-2";
    for (const auto& c : cases) {
        msg_.parts.Clear();
        Attachment& file = Attach("f.bin", "x");
        file.attached_name = c.name;
        // The sink is replaced because Write appends, so wire holds only this case.
        sink_ = platform::StringSink();
        const std::string wire = Write();
        EXPECT_NE(wire.find("Content-Type: application/octet-stream;\r\n" + c.name_line +
                            "\r\nContent-Transfer-Encoding: base64\r\n"
                            "Content-Disposition: attachment;\r\n" +
                            c.filename_line + "\r\n\r\neA==\r\n"),
                  std::string::npos)
            << wire;
    }
}

// A declared 7bit transfer and text/plain type are written as labels only; the data is still
// base64 ("YWJj"). The name and filename lines are kept with a text type too.
TEST_F(WriterTest, DeclaredTransferOnlyLabelsTheData) {
    Attachment& file = Attach("f.txt", "abc");
    file.SetContentTransfer("7bit");
    file.SetContentType("text/plain");
    file.SetDisposition("inline");
    const std::string wire = Write();
    EXPECT_NE(wire.find("Content-Type: text/plain;\r\n        name=\"f.txt\"\r\n"
                        "Content-Transfer-Encoding: 7bit\r\n"
                        "Content-Disposition: inline;\r\n        filename=\"f.txt\"\r\n\r\nYWJj\r\n"),
              std::string::npos);
}

TEST_F(WriterTest, TheUserLocaleChangesNothingWritten) {
    // The message's charset decides; the writer asks no locale.
    msg_.subject = "Gr\xFC\xDF";
    msg_.body.push_back("\xE3\x81\x82");
    msg_.parts.Add<TextPart>().text_body.push_back("\xE3\x81\x82");
    const std::string western = Write();
    Locale::SetUser(Locale(Locale::kLangJapanese, Locale::kSublangDefault));
    // The Japanese locale write must append bytes identical to the first write, which shows the
    // writer takes nothing from the user locale.
    EXPECT_EQ(Write(), western + western);
}

TEST_F(WriterTest, Iso2022JpBodyIsConvertedWhenTheMessageSaysSo) {
    // The charset from the Japanese locale makes the writer label the body ISO-2022-JP and convert
    // the UTF-8 entries into it with escape sequences. The "." entry is still written as its own
    // line.
    msg_.charset = Charset::ForLocale(Locale(Locale::kLangJapanese, Locale::kSublangDefault));
    msg_.body.push_back("\xE3\x81\x82\xE3\x81\x84");  // two hiragana in UTF-8
    msg_.body.push_back(".");
    const std::string wire = Write();
    EXPECT_NE(wire.find("charset=\"ISO-2022-JP\""), std::string::npos);
    EXPECT_NE(wire.find("\r\n\r\n\x1B$B$\"$$\x1B(B\r\n.\r\n"), std::string::npos);
}

TEST_F(WriterTest, StatusTexts) {
    std::vector<std::string> texts;
    // on_status is called once per part, in part order: "Encoding text" for each text part and
    // "Encoding attachment" for each file.
    writer_.on_status = [&](const std::string& text) { texts.push_back(text); };
    msg_.parts.Add<TextPart>(std::vector<std::string>{"a"});
    msg_.parts.Add<TextPart>(std::vector<std::string>{"b"});
    Attach("f", "x");
    Attach("g", "y");
    Write();
    EXPECT_EQ(texts, (std::vector<std::string>{"Encoding text", "Encoding text", "Encoding attachment",
                                               "Encoding attachment"}));
}

TEST_F(WriterTest, MissingFileFailsAfterItsPartHeader) {
    msg_.body.push_back("text");
    msg_.parts.Add<Attachment>(dir_.Path("gone.bin"));
    // The file is opened only after its part header is written. The error carries the path and the
    // system's reason, and the sink ends with the header and its blank line.
    try {
        Write();
        FAIL() << "no error";
    } catch (const FileOpenError& e) {
        EXPECT_EQ(e.Message(),
                  "Cannot open file \"" + dir_.Path("gone.bin") + "\". No such file or directory");
    }
    const std::string tail = "        filename=\"gone.bin\"\r\n\r\n";
    ASSERT_GE(sink_.text().size(), tail.size());
    EXPECT_EQ(sink_.text().substr(sink_.text().size() - tail.size()), tail);
}

// The UU layout rejects text parts and html_body before writing anything. The sink is still empty
// after each failed Write, so nothing is written.
TEST_F(WriterTest, UUModeRefusesTextPartsBeforeWritingAnything) {
    msg_.attachment_layout = AttachmentLayout::kUu;
    msg_.parts.Add<TextPart>(std::vector<std::string>{"a"});
    EXPECT_THROW(Write(), MessageError);
    EXPECT_EQ(sink_.text(), "");
    msg_.parts.Clear();
    msg_.html_body = std::vector<std::string>{"<p>x</p>"};
    EXPECT_THROW(Write(), MessageError);
    EXPECT_EQ(sink_.text(), "");
}

}  // namespace

}  // namespace smtpclt::mime
