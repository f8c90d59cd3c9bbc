/*
 * Tests ResolveInlineImages, which takes HTML, a base folder, requested images (a path with an
 * optional Content-ID) and an embed flag. It returns the HTML, the images with their Content-IDs,
 * the attachments and the warnings, or it throws an InlineImageError carrying a kind and a name.
 * The fixture writes image files into a scratch folder and resolves relative names against that
 * folder. Refusal turns a thrown error into a value and also checks that its message is one line.
 * The tests cover Content-ID naming and numbering, ID validation, rewriting local img sources,
 * file checks, unknown cid: references and unshown images.
 */
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/InlineImages.h"
#include "platform/support/ScratchDir.h"

namespace smtpclt::app {

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// An image as its path and Content-ID.
using Shown = std::pair<std::string, std::string>;

// Keeps only path and Content-ID, in order, so ElementsAre can check both fields of every image in
// one comparison.
std::vector<Shown> Listed(const std::vector<InlineImage>& images) {
    std::vector<Shown> listed;
    for (const InlineImage& image : images) listed.emplace_back(image.path, image.content_id);
    return listed;
}

// A folder of image files; the HTML names them relative to it.
class InlineImagesTest : public ::testing::Test {
protected:
    // Makes the file (and its folders) and returns its path.
    std::string Image(const std::string& name) {
        const std::string path = dir_.Path(name);
        // Parent folders are made first so nested names such as "pictures/photo.jpg" can be
        // written.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // Each file's bytes end with its own name, so no two files made here have the same
        // contents.
        platform::WriteTextFile(path, "\x89PNG " + name);
        return path;
    }

    // Tests append relative names straight onto this path (Base() + "img/logo.png" must equal
    // Image("img/logo.png")), so they rely on it ending in a separator.
    std::string Base() const { return dir_.Path(""); }

    HtmlWithImages Resolve(const std::string& html, const std::vector<InlineRequest>& requests,
                           bool embed_local = false) {
        // With embed_local left false, only the requests are resolved and the HTML's own sources
        // are not opened.
        return ResolveInlineImages(html, Base(), requests, embed_local);
    }

    // The kind and name of the error resolving raises, or none.
    std::optional<std::pair<InlineImageError::Kind, std::string>> Refusal(
        const std::string& html, const std::vector<InlineRequest>& requests, bool embed_local = false) {
        try {
            Resolve(html, requests, embed_local);
        } catch (const InlineImageError& e) {
            const std::string text = e.what();
            // The message must stay on one line whatever bytes the name holds.
            EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
            // A name containing a newline cannot appear raw in a one-line message, so the check
            // falls back to the empty substring, which always matches; any other name must appear
            // verbatim.
            EXPECT_THAT(text, HasSubstr(e.name().find('\n') == std::string::npos ? e.name() : ""));
            return std::make_pair(e.kind(), e.name());
        }
        // No throw: resolution succeeded.
        return std::nullopt;
    }

    platform::ScratchDir dir_;
};

using Kind = InlineImageError::Kind;

}  // namespace

// A request without a Content-ID takes the file's base name, whatever folder it is in. A given ID
// is used as is, and one file may be requested twice under different IDs. Without embedding, the
// HTML comes back unchanged, and every image is shown, so nothing becomes an attachment.
TEST_F(InlineImagesTest, ContentIdsAreTheBaseNamesUnlessGiven) {
    const std::string logo = Image("logo.png");
    const std::string photo = Image("pictures/photo.jpg");
    const std::string html =
        R"(<img src="cid:logo.png"><img src="cid:photo.jpg"><img src="cid:sig@example.org">)";
    const HtmlWithImages result =
        Resolve(html, {{logo, std::nullopt}, {photo, std::nullopt}, {photo, "sig@example.org"}});
    EXPECT_EQ(result.html, html);
    EXPECT_THAT(Listed(result.images), ElementsAre(Shown{logo, "logo.png"}, Shown{photo, "photo.jpg"},
                                                   Shown{photo, "sig@example.org"}));
    EXPECT_THAT(result.attachments, IsEmpty());
    EXPECT_THAT(result.warnings, IsEmpty());
}

// Base-name clashes number the later files -2, -3 in request order. A repeated given ID is
// numbered before its '@'. The warning for the given ID comes first although its requests come
// last, while images keep request order.
TEST_F(InlineImagesTest, ATakenContentIdGetsANumberAndAWarningNamingBothFiles) {
    const std::string a = Image("a/logo.png");
    const std::string b = Image("b/logo.png");
    const std::string c = Image("c/logo.png");
    const std::string x = Image("x.gif");
    const std::string y = Image("y.gif");
    const HtmlWithImages result =
        Resolve(R"(<img src="cid:logo.png"><img src="cid:logo-2.png"><img src="cid:logo-3.png">)"
                R"(<img src="cid:part@example.org"><img src="cid:part-2@example.org">)",
                {{a, std::nullopt},
                 {b, std::nullopt},
                 {c, std::nullopt},
                 {x, "part@example.org"},
                 {y, "part@example.org"}});
    EXPECT_THAT(Listed(result.images),
                ElementsAre(Shown{a, "logo.png"}, Shown{b, "logo-2.png"}, Shown{c, "logo-3.png"},
                            Shown{x, "part@example.org"}, Shown{y, "part-2@example.org"}));
    EXPECT_THAT(result.warnings,
                ElementsAre("the Content-ID part@example.org is given to both " + x + " and " + y + "; " + y +
                                " is shown as cid:part-2@example.org",
                            "the images " + a + " and " + b + " are both named logo.png; " + b +
                                " is shown as cid:logo-2.png",
                            "the images " + a + " and " + c + " are both named logo.png; " + c +
                                " is shown as cid:logo-3.png"));
}

// The HTML was written against the Content-IDs given: a base name gives way to them.
TEST_F(InlineImagesTest, AGivenContentIdWinsOverABaseName) {
    // brand takes logo.png as its given ID, so logo, which only asked for its base name, falls
    // back to logo-2.png.
    const std::string logo = Image("logo.png");
    const std::string brand = Image("brand.gif");
    const HtmlWithImages result = Resolve(R"(<img src="cid:logo.png"><img src="cid:logo-2.png">)",
                                          {{logo, std::nullopt}, {brand, "logo.png"}});
    EXPECT_THAT(Listed(result.images), ElementsAre(Shown{logo, "logo-2.png"}, Shown{brand, "logo.png"}));
    EXPECT_THAT(result.warnings,
                ElementsAre("the image " + logo + " is named logo.png, the Content-ID given to " + brand +
                            "; " + logo + " is shown as cid:logo-2.png"));
}

TEST_F(InlineImagesTest, TheNumberGoesBeforeTheExtensionOrAtTheEnd) {
    struct Row {
        std::string given;
        std::string second;
    };
    // The number goes before the last dot: archive.tar.gz gives archive.tar-2.gz. A leading dot is
    // no extension, so .hidden gives .hidden-2, and with an '@' the dot is looked for before it.
    // At 250 characters, the longest ID accepted, two characters are cut to fit "-2": 250 x's
    // become 248 x's plus "-2", still 250 in all.
    const std::vector<Row> rows = {
        {"logo.png", "logo-2.png"},
        {"archive.tar.gz", "archive.tar-2.gz"},
        {"README", "README-2"},
        {".hidden", ".hidden-2"},
        {"a.b@c.d", "a.b-2@c.d"},
        // Still a Content-ID: the name gives way to the number.
        {std::string(250, 'x'), std::string(248, 'x') + "-2"},
        {std::string(246, 'x') + ".png", std::string(244, 'x') + "-2.png"},
    };
    // Names without an extension, so only the given IDs matter.
    const std::string one = Image("one");
    const std::string two = Image("two");
    for (const Row& row : rows) {
        // With empty HTML, the three warnings are one numbering warning and two attachment
        // warnings; the numbering one comes first.
        const HtmlWithImages result = Resolve("", {{one, row.given}, {two, row.given}});
        // Neither is shown, so both go as attachments; the warnings still name the number.
        ASSERT_EQ(result.warnings.size(), 3U) << row.given;
        EXPECT_THAT(result.warnings[0], HasSubstr("is shown as cid:" + row.second)) << row.given;
    }
}

TEST_F(InlineImagesTest, AGivenContentIdMustBeOne) {
    const std::string logo = Image("logo.png");
    // Refused: empty, a space, angle brackets, a colon, non-ASCII bytes, a newline, and 251
    // characters, one more than the 250 accepted above.
    const std::vector<std::string> bad_ids = {
        "", "my logo", "<logo@example.org>", "a:b", "caf\xC3\xA9", "line\nbreak", std::string(251, 'x')};
    for (const std::string& bad : bad_ids) {
        // The error's name is the bad ID exactly as given.
        EXPECT_EQ(Refusal(R"(<img src="cid:x">)", {{logo, bad}}), std::make_pair(Kind::kBadContentId, bad));
    }
}

TEST_F(InlineImagesTest, ABaseNameThatIsNoContentIdIsMadeOneWithAWarning) {
    const std::string cafe = Image("caf\xC3\xA9.png");
    const std::string spaced = Image("my logo.png");
    const std::string broken = Image("two\nlines.png");
    // Each byte that cannot be in a Content-ID becomes '_', so the two non-ASCII bytes give
    // "caf__.png", and a space or a newline gives one '_'.
    const HtmlWithImages result =
        Resolve(R"(<img src="cid:caf__.png"><img src="cid:my_logo.png"><img src="cid:two_lines.png">)",
                {{cafe, std::nullopt}, {spaced, std::nullopt}, {broken, std::nullopt}});
    EXPECT_THAT(Listed(result.images), ElementsAre(Shown{cafe, "caf__.png"}, Shown{spaced, "my_logo.png"},
                                                   Shown{broken, "two_lines.png"}));
    // In a warning the path's newline is written as \x0A, keeping the warning on one line.
    EXPECT_THAT(result.warnings, ElementsAre("the name of the image " + cafe +
                                                 " is not a Content-ID; it is shown as cid:caf__.png",
                                             "the name of the image " + spaced +
                                                 " is not a Content-ID; it is shown as cid:my_logo.png",
                                             "the name of the image " + Base() + "two\\x0Alines.png" +
                                                 " is not a Content-ID; it is shown as cid:two_lines.png"));
}

TEST_F(InlineImagesTest, TheSameFileAskedTwiceTheSameWayIsOneImage) {
    const std::string logo = Image("logo.png");
    const HtmlWithImages result =
        Resolve(R"(<img src="cid:logo.png">)", {{logo, std::nullopt}, {Base() + "./logo.png", std::nullopt}});
    EXPECT_THAT(Listed(result.images), ElementsAre(Shown{logo, "logo.png"}));
    EXPECT_THAT(result.warnings, IsEmpty());
}

// With embedding, each local img source becomes a double-quoted cid: whatever its quoting or tag
// case, and duplicate paths share one image. Remote, protocol-relative, data: and upper-case HTTP
// sources, existing cid: sources, links and comments are left alone. Images list the requests
// first, then the files in the order the HTML first shows them.
TEST_F(InlineImagesTest, EmbeddingMakesEachLocalImageAnImageShownByCid) {
    const std::string logo = Image("img/logo.png");
    const std::string photo = Image("photo.jpg");
    const std::string spaced = Image("my pic.gif");
    const std::string absolute = Image("elsewhere/abs.png");
    const std::string html =
        "<p>Hi</p>\n"
        R"(<img src="img/logo.png" alt=logo>)"
        R"(<IMG SRC='./img/logo.png'>)"  // the same file: one image
        R"(<img src=photo.jpg width=1>)"
        R"(<img src="my%20pic.gif">)"  // a URL's %20 read as a space
        "<img src=\"" +
        absolute +
        "\">"
        R"(<img src="https://example.org/a.png"><img src="//example.org/b.png">)"
        R"(<img src="data:image/png;base64,iVBORw0KGgo="><img src="HTTP://example.org/c.png">)"
        R"(<img src="cid:sig"><a href="img/logo.png">link</a><!-- <img src="gone.png"> -->)";
    // sig is requested with the ID "sig" that the HTML already shows as cid:sig.
    const std::string sig = Image("sig.png");
    const HtmlWithImages result = Resolve(html, {{sig, "sig"}}, true);
    EXPECT_EQ(result.html,
              "<p>Hi</p>\n"
              R"(<img src="cid:logo.png" alt=logo>)"
              R"(<IMG SRC="cid:logo.png">)"
              R"(<img src="cid:photo.jpg" width=1>)"
              R"(<img src="cid:my_pic.gif">)"
              R"(<img src="cid:abs.png">)"
              R"(<img src="https://example.org/a.png"><img src="//example.org/b.png">)"
              R"(<img src="data:image/png;base64,iVBORw0KGgo="><img src="HTTP://example.org/c.png">)"
              R"(<img src="cid:sig"><a href="img/logo.png">link</a><!-- <img src="gone.png"> -->)");
    EXPECT_THAT(Listed(result.images),
                ElementsAre(Shown{sig, "sig"}, Shown{Base() + "img/logo.png", "logo.png"},
                            Shown{Base() + "photo.jpg", "photo.jpg"},
                            Shown{Base() + "my pic.gif", "my_pic.gif"}, Shown{absolute, "abs.png"}));
    // The warning names the source as the HTML writes it (my%20pic.gif), not the decoded path.
    EXPECT_THAT(
        result.warnings,
        ElementsAre("the name of the image my%20pic.gif is not a Content-ID; it is shown as cid:my_pic.gif"));
    EXPECT_THAT(result.attachments, IsEmpty());
}

TEST_F(InlineImagesTest, EmbeddingSharesRequestedImagesAndNumbersOtherFilesOfTheirName) {
    const std::string requested = Image("logo.png");
    Image("old/logo.png");
    Image("file url.png");
    const HtmlWithImages result =
        Resolve("<img src=\"logo.png\"><img src=\"old/logo.png\"><img src=\"file://" + Base() +
                    "file%20url.png\"><img src=\"file://localhost" + requested +
                    "\"><img src=\"file://example.org/x.png\">",
                {{requested, "brand@example.org"}}, true);
    EXPECT_EQ(result.html,
              "<img src=\"cid:brand@example.org\"><img src=\"cid:logo.png\"><img src=\"cid:file_url.png\">"
              "<img src=\"cid:brand@example.org\"><img src=\"file://example.org/x.png\">");
    EXPECT_THAT(Listed(result.images),
                ElementsAre(Shown{requested, "brand@example.org"}, Shown{Base() + "old/logo.png", "logo.png"},
                            Shown{Base() + "file url.png", "file_url.png"}));
    // The only warning is for "file url.png", whose space became '_'.
    ASSERT_EQ(result.warnings.size(), 1U);
    EXPECT_THAT(result.warnings[0], HasSubstr("file_url.png"));

    // A requested image and a different file of the same name: the second gets the number.
    const HtmlWithImages numbered = Resolve(R"(<img src="old/logo.png">)", {{requested, std::nullopt}}, true);
    EXPECT_EQ(numbered.html, R"(<img src="cid:logo-2.png">)");
    EXPECT_THAT(Listed(numbered.images), ElementsAre(Shown{Base() + "old/logo.png", "logo-2.png"}));
    EXPECT_THAT(numbered.attachments, ElementsAre(requested));
    EXPECT_THAT(numbered.warnings,
                ElementsAre("the images " + requested +
                                " and old/logo.png are both named logo.png; old/logo.png "
                                "is shown as cid:logo-2.png",
                            "the image " + requested +
                                " is not shown by the HTML (no cid:logo.png); it is sent as an attachment"));
}

TEST_F(InlineImagesTest, AnImageToEmbedMustBeAReadableRegularFile) {
    Image("logo.png");
    std::filesystem::create_directory(dir_.Path("folder"));
    // A named pipe: an image that exists but is no regular file.
    ASSERT_EQ(::mkfifo(dir_.Path("pipe.png").c_str(), 0600), 0);
    struct Row {
        std::string src;
        std::string name;
    };
    // A source is trimmed and has entities decoded before the error names it ("a&amp;b.png" is
    // reported as "a&b.png"). A file URL and a %00 source are reported as written, and "Logo.png"
    // is refused although "logo.png" exists.
    const std::vector<Row> rows = {
        {"missing.png", "missing.png"},
        {" missing.png ", "missing.png"},
        {"Logo.png", "Logo.png"},
        {"folder", "folder"},
        {"pipe.png", "pipe.png"},  // opening it must not wait for a writer
        {"/nonexistent/logo.png", "/nonexistent/logo.png"},
        {"file:///nonexistent/logo.png", "file:///nonexistent/logo.png"},
        {"a&amp;b.png", "a&b.png"},
        {"logo.png%00.gif", "logo.png%00.gif"},
    };
    for (const Row& row : rows) {
        // The first, readable source shows that one good image does not hide the bad one.
        EXPECT_EQ(Refusal(R"(<img src="logo.png"><img src=")" + row.src + "\">", {}, true),
                  std::make_pair(Kind::kMissingImage, row.name))
            << row.src;
        // Without embedding the HTML's sources are not looked at.
        EXPECT_EQ(Refusal(R"(<img src=")" + row.src + "\">", {}, false), std::nullopt);
    }
    // A requested path is checked too, and the error names it in full.
    EXPECT_EQ(Refusal("", {{dir_.Path("missing.png"), std::nullopt}}),
              std::make_pair(Kind::kMissingImage, dir_.Path("missing.png")));
    // A given Content-ID does not exempt a requested pipe from the regular-file check.
    EXPECT_EQ(Refusal("", {{dir_.Path("pipe.png"), "p"}}),
              std::make_pair(Kind::kMissingImage, dir_.Path("pipe.png")));
}

// Root reads every file; the user nobody does not read root's private one.
TEST_F(InlineImagesTest, AFileTheUserCannotReadIsMissingAsNobody) {
    // Only root can switch to another user; any other user skips the test.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to read as nobody";
    constexpr uid_t kNobody = 65534;
    const std::string secret = Image("secret.png");
    const std::string open = Image("open.png");
    // The folder is made enterable by everyone, while secret.png is readable only by its owner,
    // root.
    ASSERT_EQ(::chmod(dir_.Path("").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0644), 0);
    // Privileges are dropped in a child so the test process itself stays root.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Groups and gid go first, because after setuid the process is no longer root and could
        // not change them. Exit 120 means the drop failed, 121 the wrong error, 122 no error at
        // all. _exit skips the test framework's exit handlers in the child.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(120);
        try {
            // open.png must pass, and the error must name secret.png exactly as the HTML writes
            // it.
            ResolveInlineImages(R"(<img src="open.png"><img src="secret.png">)", dir_.Path(""), {}, true);
        } catch (const InlineImageError& e) {
            ::_exit(e.kind() == Kind::kMissingImage && e.name() == "secret.png" ? 0 : 121);
        }
        ::_exit(122);
    }
    int status = 0;
    // The child must end normally with status 0.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(InlineImagesTest, EveryCidMustNameAnImage) {
    const std::string logo = Image("logo.png");
    const std::string sig = Image("sig.png");
    struct Row {
        std::string html;
        std::string missing;
    };
    // cid: references count in img sources, links and CSS url(). The first unknown one is named
    // ("nothing", not "other"), IDs are compared case-sensitively, and the name is %-decoded
    // before the lookup.
    const std::vector<Row> rows = {
        {R"(<img src="cid:logo.png"><img src="cid:nothing"><img src="cid:other">)", "nothing"},
        {R"(<a href="cid:doc.pdf">doc</a>)", "doc.pdf"},
        {R"h(<div style="background:url(cid:bg.png)">)h", "bg.png"},
        // Content-IDs are compared as written.
        {R"(<img src="cid:LOGO.PNG">)", "LOGO.PNG"},
        // The name as the HTML means it, %-decoded.
        {R"(<img src="cid:a%0Ab">)", "a\nb"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Refusal(row.html, {{logo, std::nullopt}, {sig, "sig@example.org"}}),
                  std::make_pair(Kind::kUnknownCid, row.missing))
            << row.html;
    }
    // Spelled with %-escapes, it still names its image.
    EXPECT_EQ(Refusal(R"(<img src="cid:sig%40example.org"><img src="cid:logo%2Epng">)",
                      {{logo, std::nullopt}, {sig, "sig@example.org"}}),
              std::nullopt);
}

TEST_F(InlineImagesTest, AnImageNoCidShowsIsSentAsAnAttachment) {
    const std::string logo = Image("logo.png");
    const std::string unused = Image("unused.png");
    const std::string linked = Image("report.png");
    // A cid: inside an HTML comment does not show unused.png, but a link to cid:report.png does
    // show that image.
    const HtmlWithImages result = Resolve(
        R"(<img src="cid:logo.png"><a href="cid:report.png">report</a><!-- <img src="cid:unused.png"> -->)",
        {{unused, std::nullopt}, {logo, std::nullopt}, {linked, std::nullopt}});
    // Images keep request order with the unshown one removed.
    EXPECT_THAT(Listed(result.images), ElementsAre(Shown{logo, "logo.png"}, Shown{linked, "report.png"}));
    EXPECT_THAT(result.attachments, ElementsAre(unused));
    EXPECT_THAT(result.warnings,
                ElementsAre("the image " + unused +
                            " is not shown by the HTML (no cid:unused.png); it is sent as an "
                            "attachment"));
}

TEST_F(InlineImagesTest, ErrorsNameWhatIsWrongOnOneLine) {
    EXPECT_STREQ(InlineImageError(Kind::kUnknownCid, "logo.png").what(),
                 "The HTML shows cid:logo.png, but no inline image has that Content-ID");
    // CR and LF in a name are written as \x0D and \x0A so the message stays one line.
    EXPECT_STREQ(InlineImageError(Kind::kMissingImage, "a\r\nb.png").what(),
                 "Cannot read the image a\\x0D\\x0Ab.png: no readable file of that name");
    const InlineImageError bad(Kind::kBadContentId, "my logo");
    EXPECT_THAT(bad.what(), HasSubstr("Not a Content-ID: my logo"));
    // A bad Content-ID message has exactly one part, and name() still returns the raw ID.
    EXPECT_EQ(bad.Parts().size(), 1U);
    EXPECT_EQ(bad.name(), "my logo");
}

}  // namespace smtpclt::app
