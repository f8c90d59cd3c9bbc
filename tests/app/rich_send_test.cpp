// Rich messages as a mail reader parses them: text, HTML, inline images and
// attachments sent by app::Sender to a real SMTP server, and the delivered
// bytes read back by Python's email package (tests/app/support/mime_tree.py).
//
// Texts are compared as characters: the reader decodes each text part in its
// declared charset and the checker gives it back in UTF-8 with CR LF made LF,
// so a text given with LF line ends returns as given plus the line end the
// writer puts after the last line (the CR LF before a boundary belongs to the
// boundary, RFC 2046 section 5.1.1). Images and attachments compare as bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/InlineImages.h"
#include "app/Sender.h"
#include "common/Json.h"
#include "common/RealSmtpServer.h"
#include "mime/HtmlText.h"
#include "mime/MimeTexts.h"
#include "platform/support/ScratchDir.h"

namespace smtpclt::app {

using platform::ScratchDir;
using platform::WriteTextFile;
using test::DecodeBase64;
using test::JsonValue;
using test::RealSmtpServer;

namespace {

// One single part as the reader sees it.
struct Leaf {
    std::string content_type;
    std::string charset;
    std::string transfer_encoding;
    std::string disposition;
    std::string filename;      // decoded
    std::string filename_raw;  // the Content-Disposition field as written
    std::string content_id;    // without < >
    std::string data;          // transfer encoding undone
    std::string text;          // text/*: UTF-8, LF line ends
};

struct ReaderView {
    std::string tree;
    std::vector<std::string> defects;
    std::vector<Leaf> leaves;
    std::vector<std::string> cids;       // the "cid:" URLs of the HTML
    std::vector<std::string> preferred;  // what each multipart/alternative shows last
    // Each multipart/related: its "type" parameter and its root's type.
    std::vector<std::pair<std::string, std::string>> related;
};

ReaderView ReadAsReader(const ScratchDir& dir, const std::string& data) {
    const std::string file = dir.Path("delivered.eml");
    WriteTextFile(file, data);
    const std::string command =
        std::string("/usr/bin/python3 ") + SMTPCLT_SOURCE_DIR + "/tests/app/support/mime_tree.py " + file;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = pipe ? ::pclose(pipe) : -1;
    if (status != 0) throw std::runtime_error("mime_tree.py failed: " + out);
    const JsonValue json = JsonValue::Parse(out);
    ReaderView view;
    view.tree = json["tree"].Str();
    for (const JsonValue& d : json["defects"].Items()) view.defects.push_back(d.Str());
    for (const JsonValue& l : json["leaves"].Items()) {
        view.leaves.push_back({l["content_type"].Str(), l["charset"].Str(), l["transfer_encoding"].Str(),
                               l["disposition"].Str(), l["filename"].Str(), l["filename_raw"].Str(),
                               l["content_id"].Str(), DecodeBase64(l["data_b64"].Str()),
                               DecodeBase64(l["text_b64"].Str())});
    }
    for (const JsonValue& c : json["cids"].Items()) view.cids.push_back(c.Str());
    for (const JsonValue& p : json["preferred"].Items()) view.preferred.push_back(p.Str());
    for (const JsonValue& r : json["related"].Items())
        view.related.emplace_back(r["type"].Str(), r["root"].Str());
    return view;
}

// Bytes no text encoding would pass unchanged: a PNG signature, then every byte value.
std::string ImageBytes(int seed) {
    std::string bytes = "\x89PNG\r\n\x1A\n";
    for (int i = 0; i < 700; ++i) bytes += static_cast<char>((i * 37 + seed * 11) % 256);
    return bytes;
}

enum class Script { kAscii, kLatin1, kWide };

std::string TextIn(Script script) {
    switch (script) {
        case Script::kAscii:
            return "Hello Bob,\nthe figures are below.\n\n-- \nAlice";
        case Script::kLatin1:
            return "Gr\xC3\xBC\xC3\x9F"
                   "e aus K\xC3\xB6ln,\nbis bald.";
        case Script::kWide:
            return "\xE6\x97\xA5\xE6\x9C\xAC and 5 \xE2\x82\xAC,\nsecond line";
    }
    return "";
}

std::string HtmlIn(Script script, const std::vector<std::string>& cids) {
    std::string html = "<html><body>\n<p>" + TextIn(script) + "</p>\n";
    for (const std::string& cid : cids) html += "<p><img src=\"cid:" + cid + "\" alt=\"" + cid + "\"></p>\n";
    return html + "</body></html>";
}

// What a text part must arrive as: 7bit for ASCII, else 8bit when the
// server offers 8BITMIME and quoted-printable when it does not.
std::string TransferFor(Script script, bool eight_bit_offered) {
    if (script == Script::kAscii) return "7bit";
    return eight_bit_offered ? "8bit" : "quoted-printable";
}

// One row of the table: which parts a request holds, what the server
// offers, the script of its texts, and the tree a reader must see.
struct TreeCase {
    bool text, html, text_from_html;
    int images, attachments;
    bool eight_bit_offered;
    Script script;
    std::string tree;
};

// What the server stored, and the reader's view of it.
struct Sent {
    test::ReceivedMessage message;
    ReaderView view;
};

// A send of one request to its own server.
class RichSendTest : public ::testing::Test {
protected:
    SendRequest Request() const {
        SendRequest fields;
        fields.host = "127.0.0.1";
        fields.from = "alice@example.test";
        fields.to = "bob@example.test";
        fields.subject = "Figures";
        fields.read_timeout = std::chrono::milliseconds(20000);
        return fields;
    }

    InlineImage Image(const std::string& name, const std::string& cid, int seed) {
        const std::string path = dir_.Path(name);
        WriteTextFile(path, ImageBytes(seed));
        return {path, cid};
    }

    // Sends the request the row describes and checks what the reader sees.
    void SendAndCheck(const TreeCase& c);

    Sent Send(SendRequest fields, bool eight_bit_offered) {
        RealSmtpServer::Options options;
        options.eight_bit_mime = eight_bit_offered;
        RealSmtpServer server(options);
        fields.port = server.Port();
        Sender sender;
        const SendResult result = sender.Send(fields);
        EXPECT_TRUE(result.sent) << result.status_text;
        if (!result.sent || !server.WaitForMessages(1)) return {};
        Sent sent{server.Messages().at(0), {}};
        sent.view = ReadAsReader(dir_, sent.message.data);
        return sent;
    }

    ScratchDir dir_;
};

// The parts a request should arrive as, in tree order.
struct ExpectedLeaf {
    std::string content_type;
    std::string data;  // text/*: the text (LF line ends); else the bytes
    std::string transfer_encoding;
    std::string content_id;  // inline images
    std::string filename;    // images and files: the name the reader gets
};

// Every check a reader relies on: the tree, each part byte-equal with its
// transfer encoding, the HTML last in each alternative, every cid: answered
// by an inline part, and 8-bit text announced exactly when sent.
void ExpectReaderSees(const Sent& sent, const std::string& tree, const std::vector<ExpectedLeaf>& expected,
                      bool eight_bit_sent) {
    const ReaderView& view = sent.view;
    EXPECT_EQ(view.tree, tree) << sent.message.data;
    EXPECT_TRUE(view.defects.empty()) << ::testing::PrintToString(view.defects) << "\n" << sent.message.data;
    ASSERT_EQ(view.leaves.size(), expected.size()) << sent.message.data;
    std::set<std::string> content_ids;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Leaf& got = view.leaves[i];
        const ExpectedLeaf& want = expected[i];
        SCOPED_TRACE("part " + std::to_string(i) + " " + want.content_type);
        EXPECT_EQ(got.content_type, want.content_type);
        // No Content-Transfer-Encoding field means 7bit (RFC 2045 section 6.1).
        EXPECT_EQ(got.transfer_encoding.empty() ? "7bit" : got.transfer_encoding, want.transfer_encoding);
        if (want.content_type.rfind("text/", 0) == 0) {
            EXPECT_EQ(got.text, want.data + "\n") << "charset " << got.charset;
        } else {
            EXPECT_EQ(got.data, want.data);
        }
        if (!want.content_id.empty()) {
            EXPECT_EQ(got.content_id, want.content_id);
            EXPECT_EQ(got.disposition, "inline");
        }
        if (!want.filename.empty()) {
            EXPECT_EQ(got.filename, want.filename);
        }
        if (want.content_type == "application/octet-stream") {
            EXPECT_EQ(got.disposition, "attachment");
        }
        if (!got.content_id.empty()) content_ids.insert(got.content_id);
    }
    for (const std::string& shown : view.preferred) EXPECT_EQ(shown, "text/html");
    // RFC 2387 section 3.1: the type parameter names the root's type.
    for (const auto& [type, root] : view.related) EXPECT_EQ(type, root);
    for (const std::string& cid : view.cids) EXPECT_TRUE(content_ids.count(cid)) << "cid:" << cid;
    // RFC 6152 section 2: BODY=8BITMIME exactly when 8-bit text follows.
    EXPECT_EQ(sent.message.session.find(" BODY=8BITMIME") != std::string::npos, eight_bit_sent);
    // RFC 1870: MAIL declares the size the data has (the progress total is the same count).
    const std::size_t size_at = sent.message.session.find(" SIZE=");
    ASSERT_NE(size_at, std::string::npos);
    EXPECT_EQ(std::stoll(sent.message.session.substr(size_at + 6)),
              static_cast<long long>(sent.message.data.size()));
}

void RichSendTest::SendAndCheck(const TreeCase& c) {
    SCOPED_TRACE(c.tree + (c.eight_bit_offered ? " with" : " without") + " 8BITMIME, script " +
                 std::to_string(static_cast<int>(c.script)));
    const std::string attachment_bytes = std::string("%PDF\0\r\n\x80\xFF tail", 14);
    SendRequest fields = Request();
    std::vector<ExpectedLeaf> leaves;
    std::vector<std::string> cids;
    for (int i = 0; i < c.images; ++i) {
        const std::string cid = i == 0 ? "logo.png" : "chart@example.test";
        fields.inline_images.push_back(Image("image" + std::to_string(i) + ".png", cid, i));
        cids.push_back(cid);
    }
    const std::string html = HtmlIn(c.script, cids);
    const std::string transfer = TransferFor(c.script, c.eight_bit_offered);
    if (c.text) fields.body = TextIn(c.script);
    if (c.html) fields.html_body = html;
    fields.text_from_html = c.text_from_html;
    if (c.text) leaves.push_back({"text/plain", fields.body, transfer, "", ""});
    if (c.text_from_html) leaves.push_back({"text/plain", mime::HtmlToText(html), transfer, "", ""});
    if (c.html) leaves.push_back({"text/html", html, transfer, "", ""});
    for (int i = 0; i < c.images; ++i) {
        leaves.push_back(
            {"image/png", ImageBytes(i), "base64", cids[i], "image" + std::to_string(i) + ".png"});
    }
    if (c.attachments > 0) {
        fields.attachments.push_back(dir_.Path("figures.bin"));
        WriteTextFile(fields.attachments.back(), attachment_bytes);
        leaves.push_back({"application/octet-stream", attachment_bytes, "base64", "", "figures.bin"});
    }
    const Sent sent = Send(fields, c.eight_bit_offered);
    ExpectReaderSees(sent, c.tree, leaves, c.eight_bit_offered && c.script != Script::kAscii);
}

}  // namespace

// Each combination of text, HTML, inline images and an attachment, to a
// server with and without 8BITMIME: only the levels needed, in reader order.
TEST_F(RichSendTest, ReaderSeesTheTreeAndEveryPart) {
    const TreeCase cases[] = {
        {true, false, false, 0, 0, true, Script::kAscii, "text/plain"},
        {true, false, false, 0, 0, true, Script::kWide, "text/plain"},
        {true, false, false, 0, 0, false, Script::kLatin1, "text/plain"},
        {false, true, false, 0, 0, true, Script::kWide, "text/html"},
        {false, true, false, 0, 0, false, Script::kAscii, "text/html"},
        {true, true, false, 0, 0, true, Script::kLatin1, "multipart/alternative(text/plain,text/html)"},
        {true, true, false, 0, 0, false, Script::kWide, "multipart/alternative(text/plain,text/html)"},
        {false, true, false, 1, 0, true, Script::kWide, "multipart/related(text/html,image/png)"},
        {false, true, false, 2, 0, false, Script::kAscii, "multipart/related(text/html,image/png,image/png)"},
        {true, true, false, 1, 0, true, Script::kAscii,
         "multipart/alternative(text/plain,multipart/related(text/html,image/png))"},
        {true, true, false, 2, 0, false, Script::kLatin1,
         "multipart/alternative(text/plain,multipart/related(text/html,image/png,image/png))"},
        {true, false, false, 0, 1, true, Script::kAscii,
         "multipart/mixed(text/plain,application/octet-stream)"},
        {false, true, false, 0, 1, false, Script::kAscii,
         "multipart/mixed(text/html,application/octet-stream)"},
        {true, true, false, 0, 1, true, Script::kAscii,
         "multipart/mixed(multipart/alternative(text/plain,text/html),application/octet-stream)"},
        {false, true, false, 1, 1, true, Script::kLatin1,
         "multipart/mixed(multipart/related(text/html,image/png),application/octet-stream)"},
        {true, true, false, 2, 1, true, Script::kWide,
         "multipart/mixed(multipart/alternative(text/plain,multipart/related(text/html,image/png,image/png)),"
         "application/octet-stream)"},
        {true, true, false, 2, 1, false, Script::kWide,
         "multipart/mixed(multipart/alternative(text/plain,multipart/related(text/html,image/png,image/png)),"
         "application/octet-stream)"},
        {false, true, true, 0, 0, true, Script::kWide, "multipart/alternative(text/plain,text/html)"},
        {false, true, true, 0, 0, false, Script::kAscii, "multipart/alternative(text/plain,text/html)"},
        {false, true, true, 1, 1, false, Script::kLatin1,
         "multipart/mixed(multipart/alternative(text/plain,multipart/related(text/html,image/png)),"
         "application/octet-stream)"},
    };
    for (const TreeCase& c : cases) SendAndCheck(c);
}

// A lone text or HTML beside files, outside ASCII: its part must name its
// charset, or readers take it for US-ASCII (RFC 2045 section 5.2).
TEST_F(RichSendTest, LoneTextBesideFilesNamesItsCharset) {
    const TreeCase cases[] = {
        {true, false, false, 0, 1, true, Script::kWide,
         "multipart/mixed(text/plain,application/octet-stream)"},
        {true, false, false, 0, 1, false, Script::kLatin1,
         "multipart/mixed(text/plain,application/octet-stream)"},
        {false, true, false, 0, 1, false, Script::kWide,
         "multipart/mixed(text/html,application/octet-stream)"},
    };
    for (const TreeCase& c : cases) SendAndCheck(c);
}

// The body marked as HTML (the window's text/html choice) takes the same
// trees: alone it is the single text/html body, with images the root of a
// multipart/related.
TEST_F(RichSendTest, HtmlBodyTakesTheSameTrees) {
    for (const int images : {0, 1}) {
        for (const bool eight_bit_offered : {true, false}) {
            SCOPED_TRACE(std::to_string(images) + (eight_bit_offered ? " 8bit" : " 7bit"));
            SendRequest fields = Request();
            fields.html = true;
            fields.body = HtmlIn(Script::kWide,
                                 images ? std::vector<std::string>{"logo.png"} : std::vector<std::string>{});
            std::vector<ExpectedLeaf> leaves = {
                {"text/html", fields.body, TransferFor(Script::kWide, eight_bit_offered), "", ""}};
            if (images) {
                fields.inline_images.push_back(Image("logo.png", "logo.png", 5));
                leaves.push_back({"image/png", ImageBytes(5), "base64", "logo.png", "logo.png"});
            }
            const Sent sent = Send(fields, eight_bit_offered);
            ExpectReaderSees(sent, images ? "multipart/related(text/html,image/png)" : "text/html", leaves,
                             eight_bit_offered);
        }
    }
}

// Text or HTML whose lines start with every boundary the writer knows, and
// with their first moved forms: the boundaries move past them, so the reader
// still finds every part whole. Each text on its own, as either alone must
// move them.
TEST_F(RichSendTest, LinesThatLookLikeBoundaries) {
    std::string lines;
    for (const std::string& boundary : {mime::mime_texts::kBoundary, mime::mime_texts::kRelatedBoundary,
                                        mime::mime_texts::kAlternativeBoundary}) {
        for (const char* suffix : {"", "_1"})
            lines += "--" + boundary + suffix + "\n--" + boundary + suffix + "--\n";
    }
    const std::string tree =
        "multipart/mixed(multipart/alternative(text/plain,multipart/related(text/html,image/png)),"
        "application/octet-stream)";
    struct Case {
        bool in_text, in_html;
        Script script;
        bool eight_bit_offered;
    } cases[] = {
        {true, true, Script::kAscii, true},  {true, false, Script::kAscii, false},
        {false, true, Script::kAscii, true}, {true, false, Script::kWide, true},
        {false, true, Script::kWide, true},  {true, true, Script::kWide, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in_text ? "text " : "") + (c.in_html ? "html " : "") +
                     std::to_string(static_cast<int>(c.script)) + (c.eight_bit_offered ? " 8bit" : " 7bit"));
        const std::string around_text = c.in_text ? lines : "";
        const std::string around_html = c.in_html ? lines : "";
        SendRequest fields = Request();
        fields.body = around_text + TextIn(c.script) + "\n" + around_text;
        fields.html_body = around_html + HtmlIn(c.script, {"logo.png"}) + "\n" + around_html;
        fields.inline_images.push_back(Image("logo.png", "logo.png", 3));
        fields.attachments.push_back(dir_.Path("figures.bin"));
        WriteTextFile(fields.attachments.back(), lines);
        const std::string transfer = TransferFor(c.script, c.eight_bit_offered);
        const Sent sent = Send(fields, c.eight_bit_offered);
        ExpectReaderSees(sent, tree,
                         {{"text/plain", fields.body, transfer, "", ""},
                          {"text/html", *fields.html_body, transfer, "", ""},
                          {"image/png", ImageBytes(3), "base64", "logo.png", "logo.png"},
                          {"application/octet-stream", lines, "base64", "", "figures.bin"}},
                         c.eight_bit_offered && c.script != Script::kAscii);
        // Every fixed boundary taken, "_1" too: each moves on to "_2".
        for (const std::string& boundary : {mime::mime_texts::kBoundary, mime::mime_texts::kRelatedBoundary,
                                            mime::mime_texts::kAlternativeBoundary}) {
            EXPECT_NE(sent.message.data.find("\r\n--" + boundary + "_2--\r\n"), std::string::npos)
                << boundary;
        }
    }
}

// A line over 998 bytes or a NUL goes quoted-printable even to a server that
// takes 8-bit text (RFC 5322 section 2.1.1, RFC 6152 section 3), each part
// on its own, and comes back byte for byte.
TEST_F(RichSendTest, LongLinesAndNulGoQuotedPrintable) {
    const std::string wide = TextIn(Script::kWide);
    const std::string long_line =
        "start " + std::string(1200, 'x') + " \xC3\xA9 " + std::string(300, '=') + " end";
    const std::string with_nul = std::string("before\0after ", 13) + wide;
    struct Case {
        std::string text, html;
        std::string text_transfer, html_transfer;
    } cases[] = {
        {long_line, "<p>" + wide + "</p>", "quoted-printable", "8bit"},
        {with_nul, "<p>" + wide + "</p>", "quoted-printable", "8bit"},
        {wide, "<p>" + long_line + "</p>\n" + with_nul, "8bit", "quoted-printable"},
        {std::string(1000, 'a'), "<p>plain</p>", "quoted-printable", "7bit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text_transfer + " " + c.html_transfer);
        SendRequest fields = Request();
        fields.body = c.text;
        fields.html_body = c.html;
        const Sent sent = Send(fields, true);
        ExpectReaderSees(
            sent, "multipart/alternative(text/plain,text/html)",
            {{"text/plain", c.text, c.text_transfer, "", ""}, {"text/html", c.html, c.html_transfer, "", ""}},
            c.text_transfer == "8bit" || c.html_transfer == "8bit");
    }
}

// Inline images named outside ASCII: the filename goes in RFC 2231 form and
// the reader decodes it to the same name.
TEST_F(RichSendTest, InlineImageNamesOutsideAscii) {
    SendRequest fields = Request();
    fields.body = TextIn(Script::kAscii);
    fields.html_body = HtmlIn(Script::kAscii, {"cafe.png", "nihon.png"});
    fields.inline_images.push_back(Image("caf\xC3\xA9.png", "cafe.png", 1));
    fields.inline_images.push_back(Image("\xE6\x97\xA5\xE6\x9C\xAC.png", "nihon.png", 2));
    const Sent sent = Send(fields, false);
    ExpectReaderSees(sent,
                     "multipart/alternative(text/plain,multipart/related(text/html,image/png,image/png))",
                     {{"text/plain", fields.body, "7bit", "", ""},
                      {"text/html", *fields.html_body, "7bit", "", ""},
                      {"image/png", ImageBytes(1), "base64", "cafe.png", "caf\xC3\xA9.png"},
                      {"image/png", ImageBytes(2), "base64", "nihon.png", "\xE6\x97\xA5\xE6\x9C\xAC.png"}},
                     false);
    ASSERT_EQ(sent.view.leaves.size(), 4u);
    const Leaf& cafe = sent.view.leaves[2];
    const Leaf& nihon = sent.view.leaves[3];
    EXPECT_NE(cafe.filename_raw.find("filename*=utf-8''caf%C3%A9.png"), std::string::npos)
        << cafe.filename_raw;
    EXPECT_NE(nihon.filename_raw.find("filename*=utf-8''%E6%97%A5%E6%9C%AC.png"), std::string::npos)
        << nihon.filename_raw;
}

}  // namespace smtpclt::app
