/*
 * Tests of EmailAddress and ParseAddressList. SetText splits typed text into name and address,
 * Text() writes the two fields back as one string, and ParseAddressList splits a list into
 * separate EmailAddress items. Each table row gives the input, the fields expected after parsing
 * and the expected read-back text. Parse failures throw AddressError, and its Message() is
 * compared word for word.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mime/EmailAddress.h"

namespace smtpclt::mime {

namespace {

// Read-back can differ from the input. Comments vanish, runs of blanks shrink, and quotes are
// added or dropped. An address with no '@' reads back as nothing, as the rows for "john" and "John
// <john>" show.
struct ParseRow {
    std::string text;
    std::string name;
    std::string address;
    std::string read_back;
};

// Writing Text, then reading Name, Address and Text back.
const std::vector<ParseRow> kParseRows = {
    {"john@example.com", "", "john@example.com", "john@example.com"},
    {"  john@example.com  ", "", "john@example.com", "john@example.com"},
    {"<john@example.com>", "", "john@example.com", "john@example.com"},
    {"John Doe <john@example.com>", "John Doe", "john@example.com", "John Doe <john@example.com>"},
    {"John Doe<john@example.com>", "John Doe", "john@example.com", "John Doe <john@example.com>"},
    {"\"Doe, John\" <john@example.com>", "Doe, John", "john@example.com", "\"Doe, John\" <john@example.com>"},
    {"\" John Doe \" <john@example.com>", "John Doe", "john@example.com", "John Doe <john@example.com>"},
    {"john@example.com (John Doe)", "", "john@example.com", "john@example.com"},
    {"John Doe <john@example.com> (work)", "John Doe", "john@example.com", "John Doe <john@example.com>"},
    {"John (the boss) Doe <john@example.com>", "John Doe", "john@example.com", "John Doe <john@example.com>"},
    {"john@example.com (comment (nested) here)", "", "john@example.com", "john@example.com"},
    {"John  Q.  Public <jqp@example.com>", "John Q. Public", "jqp@example.com",
     "\"John Q. Public\" <jqp@example.com>"},
    {"Dr. Who <who@example.com>", "Dr. Who", "who@example.com", "\"Dr. Who\" <who@example.com>"},
    {"john.doe@example.com", "", "john.doe@example.com", "john.doe@example.com"},
    {"<john . doe @ example . com>", "", "john . doe @example.com", "<\"john . doe \"@example.com>"},
    {"<\"john doe\"@example.com>", "", "john doe@example.com", "<\"john doe\"@example.com>"},
    {"a@b@example.com", "", "a@b@example.com", "<\"a@b\"@example.com>"},
    {"john@example.com(comment)", "", "john@example.com", "john@example.com"},
    {"John Doe john@example.com", "John Doe ", "john@example.com", "John Doe  <john@example.com>"},
    {"john@example.com John", "", "john@example.comJohn", "john@example.comJohn"},
    {"john", "", "john", ""},
    {"John <john>", "John", "john", "John <>"},
    {"\"John \\\"JD\\\" Doe\" <john@example.com>", "John \"JD\"Doe", "john@example.com",
     "\"John \\\"JD\\\"Doe\" <john@example.com>"},
    {"john@example.com (unterminated", "", "john@example.comunterminated", "john@example.comunterminated"},
    // Text standing right before an opening quote joins the quoted text.
    {"ab\"cd\" <x@example.com>", "abcd", "x@example.com", "abcd <x@example.com>"},
    {"<jo\"hn\"@example.com>", "", "john@example.com", "john@example.com"},
    // A backslash escapes only inside quotes; inside a comment it is dropped.
    {"\"a\\\\b\" <x@example.com>", "a\\b", "x@example.com", "\"a\\\\b\" <x@example.com>"},
    {"x@example.com (a \\) b)", "", "x@example.com", "x@example.com"},
    {"", "", "", ""},
    {" \t ", "", "", ""},
};

// Each item starts out with an old name and address, so every row also checks that SetText
// replaces both fields. Blank or empty text leaves both fields empty.
TEST(EMailAddressItem, WritingTextParsesEveryRow) {
    for (const auto& row : kParseRows) {
        SCOPED_TRACE("text: [" + row.text + "]");
        EmailAddress item;
        item.name = "old name";
        item.address = "old@example.com";
        item.SetText(row.text);
        EXPECT_EQ(item.name, row.name);
        EXPECT_EQ(item.address, row.address);
        EXPECT_EQ(item.Text(), row.read_back);
    }
}

TEST(EMailAddressItem, SecondMailboxAfterAngleAddressFails) {
    EmailAddress item;
    try {
        item.SetText("<a@example.com> b@example.com");
        FAIL() << "no exception";
    } catch (const AddressError& e) {
        EXPECT_EQ(e.Message(), "@ Outside address");
    }
    // What was collected before the failure stays.
    EXPECT_EQ(item.address, "a@example.com");
    // The name stays empty because nothing before the angle address supplied one.
    EXPECT_EQ(item.name, "");
}

// Catching by the broader Error type shows that AddressError can be handled wherever the general
// error type is caught.
TEST(EMailAddressItem, ParseErrorIsAnIdException) {
    EmailAddress item;
    EXPECT_THROW(item.SetText("<a@example.com> b@example.com"), Error);
}

// The cases are CR LF, a bare LF, a bare CR, an interior NUL, a break inside quotes and a break
// inside a comment. Each gives the same message, and the fields of a new item stay empty. The NUL
// case is built with an explicit length of 14, because a plain literal would end at the NUL.
TEST(EMailAddressItem, LineBreakOrNulInsideTheTextIsRefused) {
    const std::vector<std::string> texts = {
        "a@example.com\r\nRCPT TO:<x@example.com>",
        "a@example.com\nRCPT TO:<x@example.com>",
        "a@example.com\rRCPT TO:<x@example.com>",
        std::string("a@exa\0mple.com", 14),
        "\"John\r\nBcc: x@example.com\" <john@example.com>",
        "john@example.com (comment\r\nwith a break)",
    };
    for (const auto& t : texts) {
        SCOPED_TRACE("text: [" + t + "]");
        EmailAddress item;
        try {
            item.SetText(t);
            ADD_FAILURE() << "no exception";
        } catch (const AddressError& e) {
            EXPECT_EQ(e.Message(), "Invalid character in address");
        }
        EXPECT_EQ(item.address, "");
        EXPECT_EQ(item.name, "");
    }
}

TEST(EMailAddressItem, LineEndsAtEitherEndAreTrimmedAway) {
    // The parser always trimmed control characters at the ends; they never reach a field.
    EmailAddress item;
    // The length 22 keeps the trailing NUL in the string. Control characters at the very ends are
    // trimmed, while the same characters inside the text are refused, as the test above shows.
    item.SetText(std::string("\r\n john@example.com\r\n\0", 22));
    EXPECT_EQ(item.address, "john@example.com");
}

TEST(EMailAddressItem, TextQuotesOnlyWhenTheFirstOddCharacterIsNotADot) {
    EmailAddress item;
    item.address = "a.b c@example.com";
    EXPECT_EQ(item.Text(), "a.b c@example.com");
    item.address = "john doe@example.com";
    EXPECT_EQ(item.Text(), "<\"john doe\"@example.com>");
    item.address = "say\"hi\\@example.com";
    EXPECT_EQ(item.Text(), "<\"say\\\"hi\\\\\"@example.com>");
    item.address = "x@";
    item.name = "X";
    EXPECT_EQ(item.Text(), "X <x@>");
}

// The name is left out when it equals the address written in upper case, and the address alone
// goes in angle brackets. The same text in lower case does not match, so it is written as a quoted
// display name.
TEST(EMailAddressItem, NameEqualToUpperCaseAddressIsLeftOut) {
    EmailAddress item;
    item.address = "john@example.com";
    item.name = "JOHN@EXAMPLE.COM";
    EXPECT_EQ(item.Text(), "<john@example.com>");
    item.name = "john@example.com";  // not upper case: kept and quoted
    EXPECT_EQ(item.Text(), "\"john@example.com\" <john@example.com>");
}

using Items = std::vector<std::pair<std::string, std::string>>;  // (Name, Address)

// Pairs of (name, address) let one EXPECT_EQ compare the whole list, and a failure prints both
// lists.
Items ItemsOf(const std::vector<EmailAddress>& list) {
    Items r;
    for (const EmailAddress& item : list) r.emplace_back(item.name, item.address);
    return r;
}

struct SplitRow {
    std::string text;
    Items items;
};

// Reading a typed list, then listing the items.
const std::vector<SplitRow> kSplitRows = {
    {"a@example.com, b@example.com", {{"", "a@example.com"}, {"", "b@example.com"}}},
    {"a@example.com;b@example.com", {{"", "a@example.com"}, {"", "b@example.com"}}},
    {"a@example.com b@example.com", {{"", "a@example.comb@example.com"}}},
    {"\"Doe, John\" <john@example.com>, jane@example.com",
     {{"Doe, John", "john@example.com"}, {"", "jane@example.com"}}},
    {"John Doe <john@example.com>; Jane Roe <jane@example.com>",
     {{"John Doe", "john@example.com"}, {"Jane Roe", "jane@example.com"}}},
    {"x@example.com (Doe, John), y@example.com", {{"", "x@example.com"}, {"", "y@example.com"}}},
    {"Friends: a@example.com, b@example.com;", {{"", "a@example.com"}, {"", "b@example.com"}}},
    {"a@example.com,, b@example.com,", {{"", "a@example.com"}, {"", "b@example.com"}}},
    {"<a,b@example.com>", {{"", "b@example.com>"}}},
    {"john", {{"", "john"}}},
    {"john, mary", {}},
    {"john; mary", {{"", "john"}}},
    {"<>", {{"", ""}}},
    {" , ", {}},
    {"", {}},
    {"   ", {}},
    // A backslash inside quotes keeps a comma from splitting.
    {"\"a\\\"b, c\" <x@example.com>, y@example.com", {{"a\"b, c", "x@example.com"}, {"", "y@example.com"}}},
    // Line ends between entries are trimmed away with the blanks.
    {"a@example.com,\r\nb@example.com", {{"", "a@example.com"}, {"", "b@example.com"}}},
};

TEST(ParseAddressList, SplitsEveryRow) {
    for (const auto& row : kSplitRows) {
        SCOPED_TRACE("text: [" + row.text + "]");
        EXPECT_EQ(ItemsOf(ParseAddressList(row.text)), row.items);
    }
}

// An entry the parser cannot read fails the whole list, with the reason.
TEST(ParseAddressList, RefusesAnEntryItCannotRead) {
    // The NUL row is built with an explicit length of 29, so the NUL stays inside the second
    // entry.
    const struct {
        std::string text;
        std::string message;
    } rows[] = {
        {"x@example.com, <a@example.com> b@example.com, c@example.com", "@ Outside address"},
        {"a@example.com, b@example.com\r\nDATA, c@example.com", "Invalid character in address"},
        {std::string("a@example.com, b@exa\0mple.com", 29), "Invalid character in address"},
    };
    // A bad entry anywhere in the list, even with valid entries on both sides, makes the whole
    // call throw with that entry's reason, so no partial list comes back.
    for (const auto& row : rows) {
        try {
            ParseAddressList(row.text);
            ADD_FAILURE() << "no exception for " << row.text;
        } catch (const AddressError& e) {
            EXPECT_EQ(e.Message(), row.message);
        }
    }
}

}  // namespace

}  // namespace smtpclt::mime
