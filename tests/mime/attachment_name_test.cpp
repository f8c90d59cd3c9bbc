// Names of attachments in part headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/AttachmentName.h"

namespace smtpclt::mime {

namespace {

// A name and the parameter lines expected for it.
struct NameCase {
    std::string name;
    std::vector<std::string> lines;
};

TEST(AttachmentName, LastComponentWithoutLineBreaks) {
    EXPECT_EQ(AttachmentFileName("/home/u/report.pdf"), "report.pdf");
    EXPECT_EQ(AttachmentFileName("report.pdf"), "report.pdf");
    EXPECT_EQ(AttachmentFileName("/home/u/a\\b:c.txt"), "a\\b:c.txt");
    // Each of CR and LF is replaced by "_" on its own, so "\r\n.\r\n" becomes "__.__".
    EXPECT_EQ(AttachmentFileName("/tmp/x\r\n.\r\nQUIT"), "x__.__QUIT");
    EXPECT_EQ(AttachmentFileName("/tmp/dir/"), "");
}

// Printable ASCII names get the quoted form with '"' and '\' escaped; other names get the extended
// form, in utf-8 when the bytes are valid UTF-8 and otherwise in the given charset; every line
// starts with eight spaces.
TEST(AttachmentName, ParameterForms) {
    const std::vector<NameCase> cases = {
        {"report.pdf", {"        filename=\"report.pdf\""}},
        {"my file (1).txt", {"        filename=\"my file (1).txt\""}},
        {"say \"hi\".txt", {"        filename=\"say \\\"hi\\\".txt\""}},
        {"a\\b.txt", {"        filename=\"a\\\\b.txt\""}},
        {"caf\xC3\xA9.txt", {"        filename*=utf-8''caf%C3%A9.txt"}},
        {"caf\xE9.txt", {"        filename*=iso-8859-1''caf%E9.txt"}},
        {"tab\there '%*.txt", {"        filename*=utf-8''tab%09here%20%27%25%2A.txt"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatNameParameter("filename", c.name, "iso-8859-1"), c.lines) << c.name;
}

// 40 two-byte characters give 240 encoded characters plus ".txt", split into numbered name*N*
// parameters of at most 78 characters; only the first carries utf-8'', and every line but the last
// ends with ";".
TEST(AttachmentName, LongNonAsciiNamesAreContinuedWithoutCuttingAByte) {
    std::string name;
    for (int i = 0; i < 40; ++i) name += "\xC3\xA9";  // 40 x "é"
    name += ".txt";
    const auto lines = FormatNameParameter("name", name, "");
    ASSERT_GT(lines.size(), 1u);
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string head = "        name*" + std::to_string(i) + "*=" + (i == 0 ? "utf-8''" : "");
        ASSERT_EQ(lines[i].compare(0, head.size(), head), 0) << lines[i];
        EXPECT_LE(lines[i].size(), 78u);
        std::string value = lines[i].substr(head.size());
        const bool last = i + 1 == lines.size();
        ASSERT_EQ(value.back() == ';', !last) << lines[i];
        if (!last) value.pop_back();
        // A "%" in either of the last two places would mean an escape was cut across lines.
        ASSERT_TRUE(value.size() < 3 || value[value.size() - 3] == '%' || value[value.size() - 1] != '%');
        joined += value;
    }
    std::string expected;
    for (int i = 0; i < 40; ++i) expected += "%C3%A9";
    EXPECT_EQ(joined, expected + ".txt");
}

// Overlong forms, surrogates, truncated sequences and a lone Latin-1 byte are all rejected.
TEST(AttachmentName, Utf8Check) {
    EXPECT_TRUE(IsValidUtf8("plain"));
    EXPECT_TRUE(IsValidUtf8("\xE2\x82\xAC \xF0\x9F\x93\x8E"));
    EXPECT_FALSE(IsValidUtf8("\xE9"));
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));      // overlong "/"
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));  // surrogate
    EXPECT_FALSE(IsValidUtf8("\xE2\x82"));      // cut short
}

}  // namespace

}  // namespace smtpclt::mime
