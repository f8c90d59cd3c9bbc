#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/HeaderAddressList.h"
#include "mime/QuotedString.h"

namespace smtpclt::mime {

// Written as the reader sees them: raw strings, so each backslash is one byte.
TEST(QuotedString, EscapesExactlyQuotesAndBackslashes) {
    const struct {
        std::string text;
        std::string quoted;
    } rows[] = {
        {"", R"("")"},
        {"Doe, John", R"("Doe, John")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\dir\)", R"("C:\\dir\\")"},
        {R"(\")", R"("\\\"")"},
        {"tab\there (and) <more>", "\"tab\there (and) <more>\""},
    };
    for (const auto& row : rows) EXPECT_EQ(QuotedString(row.text), row.quoted) << row.text;
}

// What is quoted reads back as it was, through the strict header parser.
TEST(QuotedString, DisplayNameReadsBackUnchanged) {
    for (const std::string name : {"Doe, John", R"(say "hi")", R"(back\slash)", R"(\"\)"}) {
        const std::vector<EmailAddress> read =
            ParseHeaderAddressList(QuotedString(name) + " <a@example.com>");
        ASSERT_EQ(read.size(), 1u) << name;
        EXPECT_EQ(read[0].name, name);
        EXPECT_EQ(read[0].address, "a@example.com");
    }
}

}  // namespace smtpclt::mime
