#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "mime/HtmlText.h"

namespace smtpclt::mime {

namespace {

struct Row {
    std::string html;
    std::string text;
};

void ExpectRows(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE("html: [" + row.html + "]");
        EXPECT_EQ(HtmlToText(row.html), row.text);
    }
}

}  // namespace

TEST(HtmlToText, WhitespaceCollapsesAsInABrowser) {
    ExpectRows({
        {"", ""},
        {"plain", "plain"},
        {"  one \t\r\n two\n\nthree  ", "one two three"},
        // Inline tags neither add nor take away a blank.
        {"a<b>b</b>c", "abc"},
        {"a <b>b</b> c", "a b c"},
        {"a<b> b </b>c", "a b c"},
        {"<span>  </span>x", "x"},
        // Character references for spaces collapse too; a no-break space never does.
        {"a&#32;&#10; b", "a b"},
        {"a&nbsp;&nbsp;b", "a  b"},
        {"a\xC2\xA0 b", "a  b"},
        // Table cells apart, rows on lines of their own.
        {"<table><tr><td>a</td><td>b</td></tr><tr><th>c</th><td>d</td></tr></table>", "a b\nc d"},
    });
}

TEST(HtmlToText, BlocksBecomeLineBreaks) {
    ExpectRows({
        {"<p>one</p><p>two</p>", "one\n\ntwo"},
        {"<p>one<p>two", "one\n\ntwo"},
        {"<div>one</div><div>two</div>", "one\ntwo"},
        {"<h1>Title</h1>text", "Title\n\ntext"},
        {"text<h2>Part</h2><div>more</div>", "text\n\nPart\n\nmore"},
        {"one<br>two", "one\ntwo"},
        {"one<BR/>two<br />three", "one\ntwo\nthree"},
        {"one<br> two", "one\ntwo"},
        // Two <br> leave a blank line; more never leave two.
        {"one<br><br>two", "one\n\ntwo"},
        {"one<br><br><br><br>two", "one\n\ntwo"},
        {"<p>one</p><br><br><p>two</p>", "one\n\ntwo"},
        {"<div>one<br></div><div>two</div>", "one\ntwo"},
        {"a<hr>b", "a\n\nb"},
        {"<blockquote>quoted</blockquote>after", "quoted\n\nafter"},
        // Nothing blank at the start or the end, nor a blank line of no-break spaces.
        {"<p></p><br><div><p>x</p></div><p></p><br>", "x"},
        {"<p>&nbsp;</p><p>x</p><p>&nbsp;</p><p>&nbsp;</p><p>y</p><p>&nbsp;</p>", "x\n\ny"},
        {"<p>x&nbsp;</p>y", "x\n\ny"},
        {"<html><body><div><div>deep</div></div></body></html>", "deep"},
    });
}

TEST(HtmlToText, ListsIndentTwoSpacesPerLevel) {
    ExpectRows({
        {"<ul><li>one</li><li>two</li></ul>", "- one\n- two"},
        {"<ol><li>one<li>two</ol>", "- one\n- two"},
        {"<p>Items:</p><ul><li>a</li></ul><p>end</p>", "Items:\n\n- a\n\nend"},
        {"<ul><li>a<ul><li>b<ol><li>c</li></ol></li><li>d</li></ul></li><li>e</li></ul>",
         "- a\n  - b\n    - c\n  - d\n- e"},
        // A nested list without closing tags, and lines that continue an item.
        {"<ul><li>a<ul><li>b</ul><li>c</ul>", "- a\n  - b\n- c"},
        // Paragraphs in an item leave blank lines around it.
        {"<ul><li>first<br>second</li><li><p>para</p><p>more</p></li></ul>",
         "- first\n  second\n\n- para\n\n  more"},
        {"<ul><li>a<ul><li>b</li></ul>back in a</li></ul>", "- a\n  - b\n  back in a"},
        {"<ul>\n  <li>\n    spaced\n  </li>\n</ul>", "- spaced"},
        // An item outside any list still reads as one.
        {"<li>lone</li>", "- lone"},
        {"<ul><li></li><li>b</li></ul>", "- b"},
    });
}

TEST(HtmlToText, DeepListsStopIndentingAtEightLevels) {
    std::string html;
    for (int level = 0; level < 12; ++level) html += "<ul><li>" + std::to_string(level);
    std::string text = "- 0";
    for (int level = 1; level < 12; ++level)
        text += "\n" + std::string(2 * std::min(level, 8), ' ') + "- " + std::to_string(level);
    EXPECT_EQ(HtmlToText(html), text);
}

TEST(HtmlToText, LinksGetNumberedFootnotes) {
    ExpectRows({
        {R"(See <a href="https://example.org/a">the page</a>.)",
         "See the page [1].\n\n[1] https://example.org/a"},
        // One number per URL, in the order of first use.
        {R"(<a href="u1">one</a> <a href="u2">two</a> <a href="u1">again</a>)",
         "one [1] two [2] again [1]\n\n[1] u1\n[2] u2"},
        {"<p><a href='u1'>one</a></p><p><a href=u2>two</a></p>", "one [1]\n\ntwo [2]\n\n[1] u1\n[2] u2"},
        // A link that shows its URL needs no footnote.
        {R"(<a href="https://example.org/">https://example.org/</a>)", "https://example.org/"},
        {R"(<a href="https://example.org/">example.org</a>)", "example.org"},
        {R"(<a href=" http://Example.org/x ">example.org/x</a>)", "example.org/x"},
        // Addresses, inline parts, anchors and scripts are no places to visit.
        {R"(<a href="mailto:a@example.org">write</a> <a href="cid:logo">x</a> <a href="#top">top</a>)",
         "write x top"},
        {R"h(<a href="MAILTO:a@example.org">write</a> <a href="javascript:go()">go</a>)h", "write go"},
        {R"(<a name="here">anchor</a> <a>none</a>)", "anchor none"},
        // The URL's references are decoded; repeated attributes keep the first.
        {R"(<a href="/q?a=1&amp;b=2" href="other">q</a>)", "q [1]\n\n[1] /q?a=1&b=2"},
        {R"(<A HREF="u">Up</A>)", "Up [1]\n\n[1] u"},
        // An image link reads as the image's alt text; without text, the number alone.
        {R"(<a href="u"><img src="x.png" alt="Logo"></a>)", "Logo [1]\n\n[1] u"},
        {R"(go <a href="u"><img src="x.png"></a> now)", "go [1] now\n\n[1] u"},
        // An unclosed link ends with the text or at the next link.
        {R"(<a href="u1">one <a href="u2">two)", "one [1] two [2]\n\n[1] u1\n[2] u2"},
        // A link inside a list item is still its own URL.
        {R"(<ul><li><a href="http://x.org">x.org</a></li></ul>)", "- x.org"},
        {R"(<a href="u">)", "[1]\n\n[1] u"},
    });
}

TEST(HtmlToText, ImagesReadAsTheirAltText) {
    ExpectRows({
        {R"(a <img src="x" alt="picture"> b)", "a picture b"},
        {R"(<img alt="Tom &amp; Jerry"/>)", "Tom & Jerry"},
        {R"(a<img src="x">b)", "ab"},
    });
}

TEST(HtmlToText, CharacterReferencesAreDecoded) {
    ExpectRows({
        {"&amp; &lt; &gt; &quot; &apos;", "& < > \" '"},
        {"&copy; &reg; &mdash; &ndash; &hellip; &laquo;x&raquo; &euro;",
         "\xC2\xA9 \xC2\xAE \xE2\x80\x94 \xE2\x80\x93 \xE2\x80\xA6 \xC2\xABx\xC2\xBB \xE2\x82\xAC"},
        {"&auml;&szlig;&eacute;&trade;&AMP;", "\xC3\xA4\xC3\x9F\xC3\xA9\xE2\x84\xA2&"},
        {"&#65;&#066;&#x43;&#X44;&#x1F600;", "ABCD\xF0\x9F\x98\x80"},
        // Office programs' &#150; means the windows-1252 dash.
        {"a&#150;b&#8211;c",
         "a\xE2\x80\x93"
         "b\xE2\x80\x93"
         "c"},
        // Nothing that is no character: a replacement character instead.
        {"&#0;&#xD800;&#x110000;&#99999999999999999999;&#1;",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        // Soft hyphens show nothing.
        {"hy&shy;phen", "hyphen"},
        // Unknown or unfinished references stay as written; so does a stray &.
        {"&bogus; &AmP; &#; &#x; &#12a; &amp &#65 &", "&bogus; &AmP; &#; &#x; &#12a; &amp &#65 &"},
        {"Tom & Jerry && &;", "Tom & Jerry && &;"},
        {"&verylongnamethatisnotthere;", "&verylongnamethatisnotthere;"},
        // A decoded "<" is text, never a tag.
        {"&lt;b&gt;bold&lt;/b&gt;", "<b>bold</b>"},
        {"&amp;amp;", "&amp;"},
    });
}

TEST(HtmlToText, PreKeepsSpacesAndLineBreaks) {
    ExpectRows({
        {"<pre>  a  b\n\tc\n\n\n  d</pre>", "  a  b\n\tc\n\n\n  d"},
        // The line break right after <pre> belongs to the markup.
        {"<pre>\nx\n</pre>", "x"},
        {"<pre>\r\nx\r\ny\rz</pre>", "x\ny\nz"},
        {"before<pre>code();\n  more();\n</pre>after", "before\n\ncode();\n  more();\n\nafter"},
        {"<pre><b>bold</b>  &lt;tag&gt;</pre>", "bold  <tag>"},
        {"<PRE>a  b</PRE>  c   d", "a  b\n\nc d"},
        {"<pre>a<br>b</pre>", "a\nb"},
    });
}

TEST(HtmlToText, HiddenContentIsDropped) {
    ExpectRows({
        {"<html><head><title>Title</title><style>p { color: red; }</style>"
         "<meta charset=utf-8></head><body><p>Body</p></body></html>",
         "Body"},
        {"a<script>if (a < b && c > d) { document.write('<p>x</p>'); }</script>b", "ab"},
        {"a<SCRIPT type='text/javascript'>x = '</scripts>';</Script >b", "ab"},
        {"a<style>\n.x { }\n</STYLE>b", "ab"},
        {"a<!-- comment <p>hidden</p> -->b", "ab"},
        {"a<!---->b<!-->c<!--->d", "abcd"},
        {"<!DOCTYPE html><?xml version='1.0'?>text", "text"},
        // A head left open ends at the first element that shows.
        {"<head><title>t</title><p>shown", "shown"},
        {"<head><meta x=y>hidden text</head>shown", "shown"},
        // Unclosed, they hide the rest, as in a browser.
        {"a<script>b", "a"},
        {"a<!-- b", "a"},
    });
}

TEST(HtmlToText, MalformedMarkupIsReadTolerantly) {
    ExpectRows({
        {"a < b", "a < b"},
        {"a <", "a <"},
        {"<", "<"},
        {"1<2 and 3 >2", "1<2 and 3 >2"},
        // A tag never closed by ">" is text.
        {"a<b", "a<b"},
        {"x</p", "x</p"},
        {"a </ b", "a </ b"},
        {"a</>b", "ab"},
        {"<p class=x id='y' data-z=\"w\">t</p>", "t"},
        {"<P CLASS=\"x\">Up</P><DiV>case</dIv>", "Up\n\ncase"},
        {"<p title='it's'>x</p>", "x"},
        // A quote never closed ends with the tag.
        {R"(<a href="u>link</a> after)", "link [1] after\n\n[1] u"},
        {"<img alt='oops>text", "oopstext"},
        {"<p =x>t</p>", "t"},
        {"</p>stray end</li></ul>", "stray end"},
        {"<unknown-tag foo>text</unknown-tag>", "text"},
        // A block closes the paragraph left open, as in a browser.
        {"<p>unclosed<div>block</div>after<span>inline", "unclosed\n\nblock\nafterinline"},
        {"<p>one<ul><li>item</ul>", "one\n\n- item"},
        {"<div><p>inner</div>outer", "inner\n\nouter"},
        {"&&<<>>&#&#x", "&&<<>>&#&#x"},
    });
}

// Random and cut-off markup only has to come back: no crash, no endless loop
// (the sanitizers watch the memory).
TEST(HtmlToText, ReturnsOnRandomAndTruncatedInput) {
    const std::vector<std::string> pieces = {
        "<",       ">",     "</",       "<!--",     "-->",        "&",        ";",       "&#",   "&#x",
        "&amp;",   "&nbsp", "\"",       "'",        "=",          " ",        "\n",      "\r",   "\t",
        "<p>",     "</p>",  "<br>",     "<pre>",    "</pre>",     "<ul>",     "</ul>",   "<li>", "</li>",
        "<a href", "</a>",  "<img alt", "<script>", "</script>",  "<head>",   "</head>", "<!",   "<?",
        "text",    "x",     "\xC2\xA0", "\xC3",     "&#x10FFFF;", "&#99999;", "<td>",    "<h1>", "/",
    };
    std::mt19937 random(20240517);  // fixed seed: the same inputs every run
    const std::string sample =
        R"(<html><head><title>T</title></head><body><p>Hi &amp; <a href="https://x.org/?a=1&amp;b">x</a></p>)"
        R"(<ul><li>a<ol><li>b</ol></ul><pre> k  </pre><img alt="i"><!-- c --><script>s</script></body></html>)";
    for (int round = 0; round < 3000; ++round) {
        std::string html;
        if (round % 3 == 0) {
            // A cut-off copy of real markup, or one with a piece repeated.
            std::uniform_int_distribution<std::size_t> cut(0, sample.size());
            const std::size_t a = cut(random);
            const std::size_t b = cut(random);
            html = round % 2 == 0 ? sample.substr(0, a)
                                  : sample.substr(0, std::max(a, b)) + sample.substr(std::min(a, b));
        } else {
            std::uniform_int_distribution<std::size_t> length(0, 40);
            std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
            std::uniform_int_distribution<int> byte(0, 255);
            for (std::size_t n = length(random); n > 0; --n)
                html +=
                    round % 3 == 1 ? pieces[pick(random)] : std::string(1, static_cast<char>(byte(random)));
        }
        const std::string text = HtmlToText(html);
        // No line break at either end.
        ASSERT_TRUE(text.empty() || (text.front() != '\n' && text.back() != '\n')) << html;
        // Never more than one blank line in a row outside <pre>.
        if (html.find("pre") == std::string::npos) {
            ASSERT_EQ(text.find("\n\n\n"), std::string::npos) << html;
        }
    }
}

}  // namespace smtpclt::mime
