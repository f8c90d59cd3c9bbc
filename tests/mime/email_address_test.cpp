#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mime/EmailAddress.h"

namespace smtpclt::mime {

namespace {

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
    EXPECT_EQ(item.name, "");
}

TEST(EMailAddressItem, ParseErrorIsAnIdException) {
    EmailAddress item;
    EXPECT_THROW(item.SetText("<a@example.com> b@example.com"), Error);
}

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

TEST(EMailAddressItem, NameEqualToUpperCaseAddressIsLeftOut) {
    EmailAddress item;
    item.address = "john@example.com";
    item.name = "JOHN@EXAMPLE.COM";
    EXPECT_EQ(item.Text(), "<john@example.com>");
    item.name = "john@example.com";  // not upper case: kept and quoted
    EXPECT_EQ(item.Text(), "\"john@example.com\" <john@example.com>");
}

TEST(EMailAddressItem, AssignCopiesBothFields) {
    EmailAddress a;
    a.SetText("John Doe <john@example.com>");
    EmailAddress b;
    b.Assign(a);
    EXPECT_EQ(b.name, "John Doe");
    EXPECT_EQ(b.address, "john@example.com");
}

using Items = std::vector<std::pair<std::string, std::string>>;  // (Name, Address)

Items ItemsOf(const EmailAddressList& list) {
    Items r;
    for (std::size_t i = 0; i < list.Count(); ++i) r.emplace_back(list[i].name, list[i].address);
    return r;
}

struct SplitRow {
    std::string text;
    Items items;
};

// Writing AddressText, then listing the items.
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

TEST(EMailAddressList, WritingAddressTextSplitsEveryRow) {
    for (const auto& row : kSplitRows) {
        SCOPED_TRACE("text: [" + row.text + "]");
        EmailAddressList list;
        list.Add().SetText("stale@example.com");
        list.SetAddressText(row.text);
        EXPECT_EQ(ItemsOf(list), row.items);
    }
}

TEST(EMailAddressList, ParseErrorPassesAndKeepsTheItemsBefore) {
    EmailAddressList list;
    try {
        list.SetAddressText("x@example.com, <a@example.com> b@example.com, c@example.com");
        FAIL() << "no exception";
    } catch (const AddressError& e) {
        EXPECT_EQ(e.Message(), "@ Outside address");
    }
    EXPECT_EQ(ItemsOf(list), (Items{{"", "x@example.com"}, {"", "a@example.com"}}));
}

TEST(EMailAddressList, EntryWithALineBreakIsRefused) {
    EmailAddressList list;
    try {
        list.SetAddressText("a@example.com, b@example.com\r\nDATA, c@example.com");
        FAIL() << "no exception";
    } catch (const AddressError& e) {
        EXPECT_EQ(e.Message(), "Invalid character in address");
    }
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_EQ(list[0].address, "a@example.com");
    EXPECT_EQ(list[1].address, "");
}

TEST(EMailAddressList, AddDeleteClearAndAssign) {
    EmailAddressList list;
    list.Add().address = "a@example.com";
    list.Add().address = "b@example.com";
    list.Add().address = "c@example.com";
    list.Delete(1);
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_EQ(list[1].address, "c@example.com");
    // An index past the end is refused and leaves the list as it was.
    EXPECT_THROW(list.Delete(2), Error);
    EXPECT_THROW(list.Delete(static_cast<std::size_t>(-1)), Error);
    EXPECT_EQ(list.Count(), 2u);

    EmailAddressList copy;
    copy.Add();
    copy.Assign(list);
    EXPECT_EQ(ItemsOf(copy), ItemsOf(list));
    copy[0].address = "changed@example.com";
    EXPECT_EQ(list[0].address, "a@example.com");  // a deep copy

    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
}

}  // namespace

}  // namespace smtpclt::mime
