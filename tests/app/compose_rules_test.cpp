/*
 * Table-driven tests for the compose helpers: each case pairs an input with its expected result
 * and prints the input when it fails. The cases cover digit filtering, the name before an
 * address's at sign, flattening multi-line status text, port range checks and parsing, and the
 * port change a security choice makes.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "app/ComposeRules.h"
#include "platform/Error.h"

namespace smtpclt::app {

using platform::ConversionError;
using smtp::Security;

TEST(HasOnlyDigitsAndDots, AcceptsDigitsDotsAndTheEmptyText) {
    // The empty text passes, so a caller that needs a value must reject it elsewhere; signs, hex
    // prefixes, blanks, control characters and non-ASCII bytes all fail.
    const std::pair<std::string, bool> cases[] = {
        {"", true},    {"25", true},   {"2.5", true},       {"...", true},  {"0123456789", true},
        {"a", false},  {" ", false},   {"-", false},        {"2 5", false}, {"\b", false},
        {"+1", false}, {"0x1", false}, {"\xd9\xa3", false},  // an Arabic-Indic digit
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(HasOnlyDigitsAndDots(text), expected) << text;
}

TEST(DisplayNameOfAddress, TakesThePartBeforeTheFirstAt) {
    // Only the first at sign splits, so "a@b@c" gives "a"; no at sign, or one at the very start,
    // gives an empty name.
    const std::pair<std::string, std::string> cases[] = {
        {"ann@example.com", "ann"}, {"no-at-sign", ""}, {"", ""},
        {"@example.com", ""},       {"a@b@c", "a"},     {"J\xc3\xb6rg@x", "J\xc3\xb6rg"},
    };
    for (const auto& [from, name] : cases) EXPECT_EQ(DisplayNameOfAddress(from), name) << from;
}

TEST(OneLineText, TurnsEachRunOfLineBreaksIntoOneBlank) {
    // Leading and trailing breaks vanish instead of becoming blanks, and a mixed run such as
    // "\r\n\r\n" collapses to one blank.
    const std::pair<std::string, std::string> cases[] = {
        {"Message Sent!", "Message Sent!"},
        {"Socket Error # 111\r\nConnection refused.", "Socket Error # 111 Connection refused."},
        {"550 a\r\n\r\nb\nc\rd", "550 a b c d"},
        {"\r\nreply\r\n", "reply"},
        {"", ""},
    };
    for (const auto& [text, line] : cases) EXPECT_EQ(OneLineText(text), line) << text;
}

TEST(PortProblem, OnlyWholeNumbersOutsideTheTcpRange) {
    // Leading zeros are accepted, and a value too large for any integer is still reported in
    // words; empty or dotted texts get no problem here.
    const std::pair<std::string, std::string> cases[] = {
        {"25", ""},
        {"1", ""},
        {"65535", ""},
        {"0065535", ""},
        {"65536", "The port 65536 is not between 1 and 65535."},
        {"0", "The port 0 is not between 1 and 65535."},
        {"99999999999999999999", "The port 99999999999999999999 is not between 1 and 65535."},
        {"", ""},  // the send reports these
        {"2.5", ""},
    };
    for (const auto& [port, problem] : cases) EXPECT_EQ(PortProblem(port).value_or(""), problem) << port;
}

// The window's send shows the conversion's message as its status.
TEST(PortNumber, TextsThatAreNoNumberRaiseWithTheText) {
    EXPECT_EQ(PortNumber("2525"), 2525);
    // Unlike PortProblem, PortNumber accepts a leading blank and a hex prefix, so " 0x1F" gives
    // 31.
    EXPECT_EQ(PortNumber(" 0x1F"), 31);
    for (const std::string port : {"2.5", "", "99999999999"}) {
        try {
            PortNumber(port);
            ADD_FAILURE() << "no exception for '" << port << "'";
        } catch (const ConversionError& e) {
            EXPECT_EQ(e.Message(), "'" + port + "' is not a valid integer value");
        }
    }
}

TEST(PortForSecurity, SwapsOnlyTheUsualPortOfAChoice) {
    using S = Security;
    const std::tuple<std::string, S, std::string> cases[] = {
        {"25", S::kStartTls, "587"},    {"25", S::kImplicitTls, "465"}, {"587", S::kImplicitTls, "465"},
        {"465", S::kNone, "25"},        {"587", S::kNone, "25"},        {"25", S::kNone, "25"},
        {"2525", S::kStartTls, "2525"}, {"", S::kImplicitTls, ""},      {" 25", S::kStartTls, " 25"},
        {"0587", S::kNone, "0587"},
    };
    for (const auto& [port, chosen, after] : cases) EXPECT_EQ(PortForSecurity(port, chosen), after) << port;
}

}  // namespace smtpclt::app
