// The options of an HTML part and its images: what they put into the request,
// what smtpclt-send refuses before anything is sent, and what reaches a real
// server (aiosmtpd), read back with Python's email package.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/InlineImages.h"
#include "cli/CommandLine.h"
#include "cli/UsageError.h"
#include "cli/support/ProgramRunner.h"
#include "cli/support/TempDir.h"
#include "common/RealSmtpServer.h"

namespace smtpclt::cli {

using app::InlineImageError;
using test::RealSmtpServer;
using test::ReceivedMessage;
using test::ReceivedPart;

namespace {

using Args = std::vector<std::string>;

Args WithServer(const Args& extra) {
    Args args = {"--dry-run", "-f", "alice@example.com", "-t", "bob@example.com"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

std::string Joined(const Args& args) {
    std::string text;
    for (const std::string& a : args) text += "'" + a + "' ";
    return text;
}

}  // namespace

// Where each option lands, and when the text part is made from the HTML: by
// default when no text body is given, never when one is.
TEST(HtmlOptions, FillTheRequest) {
    const struct {
        Args args;
        std::optional<std::string> html_body;
        std::optional<std::string> html_file;
        bool text_from_html;
        std::optional<std::string> body;  // as --body gives it
    } cases[] = {
        {{"--html-body", "<p>Hi</p>"}, "<p>Hi</p>", std::nullopt, true, std::nullopt},
        {{"--html-body", "<p>Hi</p>", "--text-from-html"}, "<p>Hi</p>", std::nullopt, true, std::nullopt},
        {{"--html-body", "<p>Hi</p>", "--no-text-from-html"}, "<p>Hi</p>", std::nullopt, false, std::nullopt},
        {{"--body", "Hi", "--html-body=<p>Hi</p>"}, "<p>Hi</p>", std::nullopt, false, "Hi"},
        {{"--html-file", "page.html"}, std::nullopt, "page.html", true, std::nullopt},
        {{"--html-file", "-", "--body-file", "t.txt"}, std::nullopt, "-", false, std::nullopt},
        {{"--html-file", "page.html", "--body-file", "-"}, std::nullopt, "page.html", false, std::nullopt},
        {{"--html", "--body", "<p>Hi</p>"}, std::nullopt, std::nullopt, false, "<p>Hi</p>"},
    };
    for (const auto& c : cases) {
        const CommandLine cl = ParseCommandLine(WithServer(c.args));
        EXPECT_EQ(cl.fields.html_body, c.html_body) << Joined(c.args);
        EXPECT_EQ(cl.html_file, c.html_file) << Joined(c.args);
        EXPECT_EQ(cl.fields.text_from_html, c.text_from_html) << Joined(c.args);
        if (c.body) {
            EXPECT_EQ(cl.fields.body, *c.body) << Joined(c.args);
        }
    }
    const CommandLine plain = ParseCommandLine(WithServer({"--body", "Hi"}));
    EXPECT_FALSE(plain.fields.html_body.has_value());
    EXPECT_FALSE(plain.fields.text_from_html);
    EXPECT_TRUE(plain.inline_images.empty());
    EXPECT_FALSE(plain.embed_images);
    EXPECT_TRUE(ParseCommandLine(WithServer({"--html", "--embed-images"})).embed_images);
}

// FILE[=ID]: a file whose name holds '=' is taken whole when it exists; else
// the text after the last '=' is the Content-ID, unless a '/' follows it.
TEST(HtmlOptions, InlineSpellings) {
    TempDir dir("smtpclt_inline_");
    const std::string odd = dir.Write("a=b.png", "png");
    const std::string logo = dir.Write("logo.png", "png");
    const struct {
        std::string value;
        std::string path;
        std::optional<std::string> content_id;
    } cases[] = {
        {"logo.png", "logo.png", std::nullopt},
        {logo, logo, std::nullopt},
        {logo + "=brand", logo, "brand"},
        {"logo.png=brand@example.org", "logo.png", "brand@example.org"},
        {"x=y.png=z", "x=y.png", "z"},  // no such file: the last '=' splits
        {odd, odd, std::nullopt},       // the file exists: whole
        {odd + "=logo", odd, "logo"},
        {"art=2024/logo.png", "art=2024/logo.png", std::nullopt},   // '/' after the '=': a path
        {"two words.png=two words", "two words.png", "two words"},  // the resolver judges the ID
    };
    for (const auto& c : cases) {
        const CommandLine cl = ParseCommandLine(WithServer({"--html-body", "x", "--inline", c.value}));
        ASSERT_EQ(cl.inline_images.size(), 1u) << c.value;
        EXPECT_EQ(cl.inline_images[0].path, c.path) << c.value;
        EXPECT_EQ(cl.inline_images[0].content_id, c.content_id) << c.value;
    }
    const CommandLine two = ParseCommandLine(
        WithServer({"--html", "--inline", "b.png", "--embed-images", "--inline=a.png=first"}));
    ASSERT_EQ(two.inline_images.size(), 2u);
    EXPECT_EQ(two.inline_images[0].path, "b.png");
    EXPECT_EQ(two.inline_images[1].path, "a.png");
    EXPECT_EQ(two.inline_images[1].content_id, "first");
}

// Every refusal ends the program with its status and one line naming what is
// wrong, before any server is contacted: port 9 of this machine answers
// nothing, so a send that went ahead would end with 69.
TEST(HtmlOptions, RefusedBeforeAnythingIsSent) {
    TempDir dir("smtpclt_html_refused_");
    const std::string page = dir.Write("page.html", "<p><img src=\"cid:logo.png\"></p>\n");
    const std::string logo = dir.Write("logo.png", "\x89PNG\r\n");
    const std::string embeds_missing = dir.Write("embeds.html", "<img src=\"gone.png\">\n");
    const std::string uue =
        "cannot be used with --encoding uue, which has no place for an HTML part or images";
    const std::string stands = "--batch sends the messages as they stand; ";
    const struct {
        Args args;
        int status;
        std::string error;  // the line after "smtpclt-send: "
    } cases[] = {
        // Given twice, or two sources of one thing.
        {{"--html-body", "a", "--html-body", "b"}, 64, "--html-body given twice"},
        {{"--html-file", page, "--html-file=" + page}, 64, "--html-file given twice"},
        {{"--html-file", page, "--html-body", "b"},
         64,
         "--html-file and --html-body cannot be used together"},
        {{"--html", "--body", "<p>x</p>", "--html-file", page},
         64,
         "--html and --html-file cannot be used together"},
        {{"--html-body", "b", "--html"}, 64, "--html and --html-body cannot be used together"},
        {{"--html-file", "-", "--body-file", "-"},
         64,
         "--body-file and --html-file cannot both be read from stdin"},
        // The text part: made from the HTML, given, or none.
        {{"--html-body", "b", "--body", "t", "--text-from-html"},
         64,
         "--text-from-html and --body cannot be used together"},
        {{"--html-file", page, "--text-from-html", "--body-file", page},
         64,
         "--text-from-html and --body-file cannot be used together"},
        {{"--html-body", "b", "--body", "t", "--no-text-from-html"},
         64,
         "--no-text-from-html and --body cannot be used together"},
        {{"--html-body", "b", "--no-text-from-html", "--text-from-html"},
         64,
         "--text-from-html and --no-text-from-html cannot be used together"},
        {{"--body", "t", "--text-from-html"}, 64, "--text-from-html needs --html-file or --html-body"},
        {{"--body", "t", "--html", "--no-text-from-html"},
         64,
         "--no-text-from-html needs --html-file or --html-body"},
        // Images need HTML.
        {{"--body", "t", "--inline", logo}, 64, "--inline needs --html-file, --html-body or --html"},
        {{"--body", "t", "--embed-images"}, 64, "--embed-images needs --html-file, --html-body or --html"},
        {{"--html-body", "b", "--inline", logo + "="},
         64,
         "--inline: '" + logo + "=' has no Content-ID after its '='"},
        {{"--html-body", "b", "--inline", "=logo"}, 64, "--inline: '=logo' names no file before its '='"},
        {{"--html-body", "b", "--inline", ""}, 64, "--inline: empty file name"},
        // The uue and xxe layouts hold a text body only.
        {{"--html-body", "b", "--encoding", "uue"}, 64, "--html-body " + uue},
        {{"--encoding=xxe", "--html-file", page, "--body", "t"},
         64,
         "--html-file cannot be used with --encoding xxe, which has no place for an HTML part or images"},
        {{"--html", "--body", "b", "--inline", logo, "--encoding", "uue"}, 64, "--inline " + uue},
        {{"--html", "--body", "b", "--embed-images", "--encoding", "uue"}, 64, "--embed-images " + uue},
        // What the HTML and its images hold, found when they are read.
        {{"--html-body", "<img src=\"cid:chart\">"},
         64,
         InlineImageError(InlineImageError::Kind::kUnknownCid, "chart").Message()},
        {{"--html-file", page},
         64,
         InlineImageError(InlineImageError::Kind::kUnknownCid, "logo.png").Message()},
        {{"--html-body", "<p>x</p>", "--inline", logo + "=two words"},
         64,
         InlineImageError(InlineImageError::Kind::kBadContentId, "two words").Message()},
        {{"--html", "--body", "<img src=\"cid:x\">"}, 69, ""},  // --html alone is sent as it stands
        // A message of our own only.
        {{"--raw", page, "--html-file", page},
         64,
         "--raw sends the message as it stands; --html-file cannot be used with it"},
    };
    for (const auto& c : cases) {
        Args args = {"-s", "127.0.0.1", "-p", "9", "-f", "alice@example.com", "-t", "bob@example.com"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult r = RunSend(args);
        EXPECT_EQ(r.status, c.status) << Joined(c.args) << r.err;
        if (!c.error.empty()) {
            EXPECT_EQ(r.err, "smtpclt-send: " + c.error + "\n") << Joined(c.args);
        }
        EXPECT_EQ(r.out, "");
    }
    // A batch goes without every option that composes a message.
    for (const char* option : {"--html-file", "--html-body", "--inline"}) {
        const ProgramResult r = RunSend({"-s", "127.0.0.1", "-p", "9", "--batch", page, option, "x"});
        EXPECT_EQ(r.status, 64) << option;
        EXPECT_EQ(r.err, "smtpclt-send: " + stands + option + " cannot be used with it\n");
    }
    for (const char* option : {"--text-from-html", "--no-text-from-html", "--embed-images"}) {
        const ProgramResult r = RunSend({"-s", "127.0.0.1", "-p", "9", "--batch", page, option});
        EXPECT_EQ(r.status, 64) << option;
        EXPECT_EQ(r.err, "smtpclt-send: " + stands + option + " cannot be used with it\n");
    }
    // An image that cannot be read is a missing file, as an attachment's (66),
    // and the line names it.
    const Args missing[] = {
        {"--html-body", "<img src=\"cid:gone.png\">", "--inline", dir.Path("gone.png")},
        {"--html-file", embeds_missing, "--embed-images"},
        {"--html-body", "<p>x</p>", "-a", dir.Path("gone.png")},
        {"--html-file", dir.Path("gone.png.html")},
        {"--html", "--body-file", dir.Path("gone.png.html"), "--embed-images"},
    };
    for (const Args& extra : missing) {
        Args args = {"-s", "127.0.0.1", "-p", "9", "-f", "alice@example.com", "-t", "bob@example.com"};
        args.insert(args.end(), extra.begin(), extra.end());
        const ProgramResult r = RunSend(args);
        EXPECT_EQ(r.status, 66) << Joined(extra) << r.err;
        EXPECT_NE(r.err.find("gone.png"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
}

// With an HTML part the text is read from stdin only when --body-file - asks:
// a script's stdin is neither sent nor waited on. The HTML itself may come
// from stdin.
TEST(HtmlOptions, StdinOnlyWhenAsked) {
    TempDir dir("smtpclt_html_stdin_");
    const std::string page = dir.Write("page.html", "<p>from the file</p>\n");
    const auto dry_run = [](const Args& extra, const std::string& input) {
        Args args = {"--dry-run", "-f", "alice@example.com", "-t", "bob@example.com", "-S", "Hi"};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunSend(args, input);
    };
    const ProgramResult not_read = dry_run({"--html-body", "<p>given</p>"}, "piped text\n");
    EXPECT_EQ(not_read.status, 0) << not_read.err;
    EXPECT_EQ(not_read.out.find("piped text"), std::string::npos) << not_read.out;
    EXPECT_NE(not_read.out.find("<p>given</p>"), std::string::npos) << not_read.out;

    const ProgramResult html_piped = dry_run({"--html-file", "-", "--body", "the text"}, "<p>piped</p>\n");
    EXPECT_EQ(html_piped.status, 0) << html_piped.err;
    EXPECT_NE(html_piped.out.find("<p>piped</p>"), std::string::npos) << html_piped.out;
    EXPECT_NE(html_piped.out.find("the text"), std::string::npos) << html_piped.out;

    const ProgramResult text_piped = dry_run({"--html-file", page, "--body-file", "-"}, "piped text\n");
    EXPECT_EQ(text_piped.status, 0) << text_piped.err;
    EXPECT_NE(text_piped.out.find("piped text"), std::string::npos) << text_piped.out;
    EXPECT_NE(text_piped.out.find("<p>from the file</p>"), std::string::npos) << text_piped.out;

    // Without an HTML part stdin is the body, as always.
    const ProgramResult plain = dry_run({}, "piped text\n");
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find("piped text"), std::string::npos) << plain.out;
}

// What the resolver warns of goes to stderr, one "smtpclt-send: warning:"
// line each, and the message is still sent: two images of one name.
TEST(HtmlOptions, WarningsOnStderr) {
    TempDir dir("smtpclt_html_warn_");
    std::filesystem::create_directories(dir.Path("a"));
    std::filesystem::create_directories(dir.Path("b"));
    const std::string first = dir.Write("a/logo.png", "first");
    const std::string second = dir.Write("b/logo.png", "second");
    const ProgramResult r =
        RunSend({"--dry-run", "-f", "alice@example.com", "-t", "bob@example.com", "--html-body",
                 "<img src=\"cid:logo.png\">", "--inline", first, "--inline", second});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.err.empty());
    std::size_t start = 0;
    while (start < r.err.size()) {
        const std::size_t end = r.err.find('\n', start);
        ASSERT_NE(end, std::string::npos) << r.err;
        EXPECT_EQ(r.err.compare(start, 23, "smtpclt-send: warning: "), 0) << r.err;
        start = end + 1;
    }
}

namespace {

// The MIME tree of a message as Python's email package (policy.default) reads
// it, "type{child, child}", then a line for each defect it found.
std::string TreeOf(const std::string& data) {
    static const char kScript[] = R"py(
import email, email.policy, sys
m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)
def tree(p):
    if p.is_multipart():
        return p.get_content_type() + '{' + ', '.join(tree(c) for c in p.iter_parts()) + '}'
    return p.get_content_type()
print(tree(m))
for p in m.walk():
    for d in p.defects:
        print('defect: ' + type(d).__name__)
)py";
    const ProgramResult r = RunProgram("/usr/bin/python3", {"-c", kScript}, data);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The Content-ID of a part without its angle brackets; empty when none.
std::string ContentIdOf(const ReceivedPart& part) {
    const test::ReceivedHeader* header = part.Header("Content-ID");
    if (!header) return "";
    std::string id = header->decoded;
    id.erase(0, id.find_first_not_of(' '));
    id.erase(id.find_last_not_of(" \r\n") + 1);
    return id.size() >= 2 && id.front() == '<' && id.back() == '>' ? id.substr(1, id.size() - 2) : id;
}

// Bytes of every value, the PNG signature first.
const std::string kLogoPng =
    std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string("\0\xff\r\n.\n", 6);
const std::string kChartPng = std::string("\x89PNG\r\n\x1a\n", 8) + "chart\r\n\x80\xfe";
const std::string kReportPdf = std::string("%PDF-1.4\n\xe2\xe3\xcf\xd3\n\0\r\n.\r\n", 20);

class HtmlSendTest : public ::testing::Test {
protected:
    // Sends with the options to a fresh server and gives the one message it took.
    ReceivedMessage Send(const Args& extra) {
        RealSmtpServer server;
        Args args = {"-s",     "127.0.0.1",       "-p", std::to_string(server.Port()),
                     "--helo", "client.test",     "-f", "alice@example.com",
                     "-t",     "bob@example.com", "-S", "December news"};
        args.insert(args.end(), extra.begin(), extra.end());
        const ProgramResult r = RunSend(args);
        EXPECT_EQ(r.status, 0) << r.err;
        err_ = r.err;
        EXPECT_TRUE(server.WaitForMessages(1));
        std::vector<ReceivedMessage> messages = server.Messages();
        if (messages.size() != 1) return {};
        return messages[0];
    }

    TempDir dir_{"smtpclt_html_send_"};
    std::string err_;  // what the last send wrote on stderr
};

}  // namespace

// A newsletter: a text part, the HTML, its logo by --inline and named by a
// local src that --embed-images points to it (one image, not two), and a
// report attached. Each part arrives byte for byte as its file, but the HTML,
// whose src now says cid:.
TEST_F(HtmlSendTest, TextHtmlLogoAndAnAttachment) {
    const std::string text = "Hello,\r\nthe news in plain text.\r\n";
    dir_.Write("t.txt", text);
    const std::string page =
        "<html><body>\r\n<p><img src='logo.png' alt=\"Logo\"></p>\r\n<p>News</p>\r\n</body></html>\r\n";
    dir_.Write("page.html", page);
    dir_.Write("logo.png", kLogoPng);
    dir_.Write("report.pdf", kReportPdf);

    const ReceivedMessage m =
        Send({"--body-file", dir_.Path("t.txt"), "--html-file", dir_.Path("page.html"), "--inline",
              dir_.Path("logo.png"), "--embed-images", "-a", dir_.Path("report.pdf")});
    EXPECT_EQ(TreeOf(m.data),
              "multipart/mixed{multipart/alternative{text/plain, multipart/related{text/html, image/png}}, "
              "application/octet-stream}\n");
    ASSERT_EQ(m.parts.size(), 7u);  // depth first, the multiparts included
    EXPECT_EQ(m.parts[2].payload, text);
    std::string expected_html = page;
    const std::string local_src = "src='logo.png'";
    expected_html.replace(expected_html.find(local_src), local_src.size(), "src=\"cid:logo.png\"");
    EXPECT_EQ(m.parts[4].payload, expected_html);
    const ReceivedPart& logo = m.parts[5];
    EXPECT_EQ(logo.payload, kLogoPng);
    EXPECT_EQ(ContentIdOf(logo), "logo.png");
    EXPECT_EQ(logo.disposition, "inline");
    EXPECT_EQ(m.parts[6].payload, kReportPdf);
    EXPECT_EQ(m.parts[6].filename, "report.pdf");
    EXPECT_EQ(m.parts[6].disposition, "attachment");
    EXPECT_EQ(err_, "");
}

// --html keeps its meaning, a body that is HTML alone, and its images go
// beside it: the src relative to the body file's folder; an image it does not
// show goes as an attachment.
TEST_F(HtmlSendTest, HtmlBodyBesideItsImages) {
    std::filesystem::create_directories(dir_.Path("issue/img"));
    dir_.Write("issue/img/chart.png", kChartPng);
    const std::string page = "<p><img src=\"img/chart.png\"></p>\r\n";
    dir_.Write("issue/index.html", page);
    dir_.Write("unused.png", kLogoPng);
    const ReceivedMessage m = Send({"--html", "--body-file", dir_.Path("issue/index.html"), "--embed-images",
                                    "--inline", dir_.Path("unused.png")});
    EXPECT_EQ(TreeOf(m.data),
              "multipart/mixed{multipart/related{text/html, image/png}, application/octet-stream}\n");
    ASSERT_EQ(m.parts.size(), 5u);
    EXPECT_EQ(m.parts[3].payload, kChartPng);
    EXPECT_EQ(m.parts[2].payload, "<p><img src=\"cid:" + ContentIdOf(m.parts[3]) + "\"></p>\r\n");
    EXPECT_EQ(m.parts[4].payload, kLogoPng);
    EXPECT_EQ(m.parts[4].filename, "unused.png");
    // Said once, as a warning: the image was perhaps meant to be shown.
    EXPECT_EQ(err_.rfind("smtpclt-send: warning: ", 0), 0u) << err_;
    EXPECT_NE(err_.find("unused.png"), std::string::npos) << err_;
    EXPECT_EQ(err_.find('\n'), err_.size() - 1) << err_;
}

}  // namespace smtpclt::cli
