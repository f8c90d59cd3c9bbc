#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mime/HtmlReferences.h"

namespace smtpclt::mime {

namespace {

using Ids = std::vector<std::string>;

struct CidRow {
    std::string html;
    Ids ids;
};

void ExpectCids(const std::vector<CidRow>& rows) {
    for (const CidRow& row : rows) {
        SCOPED_TRACE("html: [" + row.html + "]");
        EXPECT_EQ(CidReferences(row.html), row.ids);
    }
}

// Replaces every src by "new:" and the src it saw; the sources seen in order.
std::string ReplaceAll(std::string_view html, std::vector<std::string>* seen = nullptr) {
    return ReplaceImageSources(html, [seen](std::string_view src) -> std::optional<std::string> {
        if (seen) seen->emplace_back(src);
        return "new:" + std::string(src);
    });
}

}  // namespace

TEST(CidReferences, ReadsEachUrlAttributeInEveryQuoting) {
    ExpectCids({
        {"", {}},
        {"<p>cid:logo.png is text, not a reference</p>", {}},
        {R"(<img src="cid:logo.png">)", {"logo.png"}},
        {R"(<img src='cid:logo.png'>)", {"logo.png"}},
        {R"(<img src=cid:logo.png>)", {"logo.png"}},
        {R"(<img src=cid:logo.png alt=x>)", {"logo.png"}},
        {R"(<img src = " cid:logo.png ">)", {"logo.png"}},
        {R"(<a href="cid:report.pdf">report</a>)", {"report.pdf"}},
        {R"(<body background="cid:paper@example.org">)", {"paper@example.org"}},
        {R"(<table><td BACKGROUND=cid:cell>x</td></table>)", {"cell"}},
        {R"(<video poster="cid:still.jpg"></video>)", {"still.jpg"}},
        // The scheme and the tag and attribute names in any case; the id as written.
        {R"(<IMG SRC="CID:Logo.PNG">)", {"Logo.PNG"}},
        {R"(<img src="Cid:a"><img src="cId:b">)", {"a", "b"}},
        // Other attributes and schemes are no references.
        {R"(<img alt="cid:logo.png" src="logo.png">)", {}},
        {R"(<img data-src="cid:x" src="https://example.org/cid:y">)", {}},
        {R"(<img src="xcid:x">)", {}},
        // An empty one names nothing.
        {R"(<img src="cid:"><img src=cid:>)", {}},
    });
}

TEST(CidReferences, EachOnceInOrderOfFirstUse) {
    ExpectCids({
        {R"(<img src="cid:b"><img src="cid:a"><img src="cid:b"><a href="cid:a">x</a><img src="cid:c">)",
         {"b", "a", "c"}},
        // A repeated attribute counts the first time only, as in a browser.
        {R"(<img src="cid:first" src="cid:second">)", {"first"}},
        {R"(<img src="logo.png" SRC="cid:second">)", {}},
        // Different tags may each hold one.
        {R"(<body background="cid:bg"><img src="cid:fg"></body>)", {"bg", "fg"}},
    });
}

TEST(CidReferences, EndsAtSpaceAngleOrParenthesisAndIsPercentDecoded) {
    ExpectCids({
        {R"(<img src="cid:a b">)", {"a"}},
        {R"(<img src="cid:a)b">)", {"a"}},
        {R"(<img src="cid:a>b">)", {"a"}},
        // RFC 2392 section 2: %hh are the bytes of the Content-ID.
        {R"(<img src="cid:part1%40example.org">)", {"part1@example.org"}},
        {R"(<img src="cid:caf%C3%A9%2Epng">)", {"caf\xC3\xA9.png"}},
        {R"(<img src="cid:%7Bx%7d">)", {"{x}"}},
        // A '%' that starts no pair stays.
        {R"(<img src="cid:50%.png"><img src="cid:%4"><img src="cid:%zz">)", {"50%.png", "%4", "%zz"}},
        // Character references come first: &amp; is '&', &#37; a '%' that then decodes.
        {R"(<img src="cid:a&amp;b">)", {"a&b"}},
        {R"(<img src="cid:&#37;41">)", {"A"}},
        {R"(<img src="&#99;id:x">)", {"x"}},
        // Different spellings of one id are one reference.
        {R"(<img src="cid:a%40b"><img src="cid:a@b">)", {"a@b"}},
    });
}

TEST(CidReferences, ReadsUrlsInStyleAttributes) {
    ExpectCids({
        {R"h(<div style="background: url(cid:bg.png) no-repeat">)h", {"bg.png"}},
        {R"h(<div style="background-image:URL( 'cid:a' ), url(&quot;cid:b&quot;)">)h", {"a", "b"}},
        {R"h(<div style='background:url("cid:c")'>)h", {"c"}},
        {R"h(<div style="background:url(https://example.org/cid:x)">)h", {}},
        // A url( never closed ends with the value.
        {R"h(<div style="background:url(cid:open">)h", {"open"}},
        {R"h(<div style="url(cid:url(cid:x">)h", {"url(cid:x"}},
    });
}

TEST(CidReferences, SkipsCommentsScriptsStylesAndBrokenMarkup) {
    ExpectCids({
        {R"(<!-- <img src="cid:hidden"> --><img src="cid:shown">)", {"shown"}},
        {R"(<!--><img src="cid:after-empty-comment">)", {"after-empty-comment"}},
        {R"(<!-- never closed <img src="cid:x">)", {}},
        {R"(<script>document.write('<img src="cid:js">')</script><img src="cid:a">)", {"a"}},
        {R"(<SCRIPT type=x><img src="cid:js"></Script ><img src="cid:a">)", {"a"}},
        {R"(<style>div { background: url(cid:css) }</style><img src="cid:a">)", {"a"}},
        {R"(<style><img src="cid:css">)", {}},
        {R"(<!DOCTYPE html><?xml x="cid:pi"?><img src="cid:a">)", {"a"}},
        // End tags hold no references.
        {R"(</img src="cid:end"><img src="cid:a">)", {"a"}},
        // A '<' that starts no tag is text.
        {R"(1 < 2 <img src="cid:a"> <3 <-)", {"a"}},
        // A tag the text ends inside is no tag: an unclosed quote runs to the end.
        {R"(<img src="cid:a"><img src="cid:b)", {"a"}},
        {R"(<img alt="x><img src="cid:b">)", {}},
        {R"(<img src="cid:a)", {}},
    });
}

TEST(CidReferences, AnyInputIsReadInLinearTime) {
    // Each of these takes quadratic time from a scan that looks ahead anew at every step.
    const std::size_t n = 200000;
    const std::vector<std::string> inputs = {
        std::string(n, '<'),
        [&] {
            std::string s;
            for (std::size_t i = 0; i < n / 8; ++i) s += "<img src";
            return s;
        }(),
        "<div style=\"" +
            [&] {
                std::string s;
                for (std::size_t i = 0; i < n / 8; ++i) s += "url(cid:";
                return s;
            }() +
            "\">",
        [&] {
            std::string s;
            for (std::size_t i = 0; i < n / 10; ++i) s += "<script></";
            return s;
        }(),
        "<img " + std::string(n, 'a') + "=\"cid:x\">",
    };
    for (const std::string& html : inputs) {
        CidReferences(html);
        ReplaceAll(html);
    }
}

TEST(IsContentId, AcceptsDotAtomTextWithAtAndRefusesSpecials) {
    struct Row {
        std::string id;
        bool valid;
    };
    const std::vector<Row> rows = {
        {"logo.png", true},
        {"part1.02030405@example.org", true},
        {"a", true},
        {"@", true},
        {".x.", true},
        // Every atext character (RFC 5322 section 3.2.3).
        {"!#$%&'*+-/=?^_`{|}~09AZaz", true},
        {std::string(250, 'x'), true},
        {std::string(251, 'x'), false},
        {"", false},
        {"my logo.png", false},
        {"caf\xC3\xA9.png", false},
        {"tab\t", false},
        {"line\nbreak", false},
        {std::string("nul\0", 4), false},
        {"del\x7F", false},
    };
    for (const Row& row : rows) EXPECT_EQ(IsContentId(row.id), row.valid) << "[" << row.id << "]";
    for (const char special : std::string_view("<>\"(),;:\\[]")) {
        EXPECT_FALSE(IsContentId("a" + std::string(1, special) + "b")) << special;
    }
}

TEST(CidUrl, EncodesWhatAUrlCannotHoldAndReadsBack) {
    EXPECT_EQ(CidUrl("logo.png"), "cid:logo.png");
    EXPECT_EQ(CidUrl("part1@example.org"), "cid:part1@example.org");
    EXPECT_EQ(CidUrl("a%b#c?d&e{f}"), "cid:a%25b%23c%3Fd%26e%7Bf%7D");
    EXPECT_EQ(CidUrl("caf\xC3\xA9"), "cid:caf%C3%A9");
    // Every Content-ID comes back from the HTML as it went in.
    for (const std::string id : {"!#$%&'*+-/=?^_`{|}~09AZaz", "%41", "a.b@c.d", "x&y"}) {
        ASSERT_TRUE(IsContentId(id));
        const std::string html =
            ReplaceImageSources("<img src=x>", [&](std::string_view) { return CidUrl(id); });
        EXPECT_EQ(CidReferences(html), Ids{id}) << html;
    }
}

TEST(PercentDecoded, DecodesPairsAndLeavesTheRest) {
    EXPECT_EQ(PercentDecoded("my%20logo%2epng"), "my logo.png");
    EXPECT_EQ(PercentDecoded("%"), "%");
    EXPECT_EQ(PercentDecoded("%4"), "%4");
    EXPECT_EQ(PercentDecoded("%g1%41"), "%g1A");
    EXPECT_EQ(PercentDecoded("%%41"), "%A");
    EXPECT_EQ(PercentDecoded("%00"), std::string(1, '\0'));
}

TEST(ReplaceImageSources, ReplacesEachImgSrcAndKeepsEveryOtherByte) {
    struct Row {
        std::string html;
        std::string replaced;
    };
    const std::vector<Row> rows = {
        {"", ""},
        {"no tags at all", "no tags at all"},
        {R"(<img src="a.png">)", R"(<img src="new:a.png">)"},
        {R"(<img src='a.png'>)", R"(<img src="new:a.png">)"},
        {R"(<img src=a.png>)", R"(<img src="new:a.png">)"},
        {R"(<img src=a.png/>)", R"(<img src="new:a.png/">)"},
        {R"(<img src=a.png />)", R"(<img src="new:a.png" />)"},
        {R"(<IMG SRC="a.png">)", R"(<IMG SRC="new:a.png">)"},
        {R"(<Img Src = 'a.png' ALT="x">)", R"(<Img Src = "new:a.png" ALT="x">)"},
        {"<img\n\talt='a'\n\tsrc=\"a.png\"\n\twidth=10\n>",
         "<img\n\talt='a'\n\tsrc=\"new:a.png\"\n\twidth=10\n>"},
        // Text, other tags and attributes, comments and odd spacing stay byte for byte.
        {"<P CLASS=x>Hi &amp; <b>bye</b></P>\r\n<img src=\"a\">  <!-- <img src=\"c\"> -->\r\n",
         "<P CLASS=x>Hi &amp; <b>bye</b></P>\r\n<img src=\"new:a\">  <!-- <img src=\"c\"> -->\r\n"},
        {R"(<a href="a.png"><img alt="src=b" src="c"></a>)",
         R"(<a href="a.png"><img alt="src=b" src="new:c"></a>)"},
        {R"(<image src="a"><imgx src="b"><xmp src="c"><img data-src="d">)",
         R"(<image src="a"><imgx src="b"><xmp src="c"><img data-src="d">)"},
        // The first src counts; one without a value names nothing.
        {R"(<img src="a" src="b">)", R"(<img src="new:a" src="b">)"},
        {R"(<img src src="b">)", R"(<img src src="b">)"},
        // Scripts, styles and unfinished tags are left alone.
        {R"(<script>x='<img src="a">'</script><style><img src=b></style><img src=c)",
         R"(<script>x='<img src="a">'</script><style><img src=b></style><img src=c)"},
        {R"(<img src="a"><img src="b)", R"(<img src="new:a"><img src="b)"},
    };
    for (const Row& row : rows) EXPECT_EQ(ReplaceAll(row.html), row.replaced) << "html: [" << row.html << "]";
}

TEST(ReplaceImageSources, DecodesReferencesBeforeAndQuotesAfter) {
    std::vector<std::string> seen;
    EXPECT_EQ(ReplaceAll(R"(<img src="a&amp;b.png"><img src='&quot;q&quot;'><img src=&#x41;&lt;>)", &seen),
              R"(<img src="new:a&amp;b.png"><img src="new:&quot;q&quot;"><img src="new:A<">)");
    EXPECT_EQ(seen, (Ids{"a&b.png", "\"q\"", "A<"}));

    // The spaces around a URL are not part of it.
    seen.clear();
    EXPECT_EQ(ReplaceAll("<img src=\" &#32;a b.png\n\">", &seen), "<img src=\"new:a b.png\">");
    EXPECT_EQ(seen, Ids{"a b.png"});

    // A replacement keeps the rest of the tag; one that gives nothing keeps the tag as written.
    const std::string html = R"(<img src='keep'><img src=swap alt=x>)";
    EXPECT_EQ(ReplaceImageSources(html,
                                  [](std::string_view src) -> std::optional<std::string> {
                                      if (src == "keep") return std::nullopt;
                                      return std::string("cid:s");
                                  }),
              R"(<img src='keep'><img src="cid:s" alt=x>)");
}

}  // namespace smtpclt::mime
