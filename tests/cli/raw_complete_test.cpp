// smtpclt-send --raw: the fields a prepared message lacks are added, every
// other byte stays; the envelope read from its header (--dry-run --trace
// prints it) takes each address once, finds fields behind a lone CR and
// refuses what it cannot read.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "cli/support/ProgramRunner.h"

namespace smtpclt::cli {

namespace {

// What --dry-run prints for text with LF line ends (no line starts with ".").
std::string Data(const std::string& text) {
    std::string out;
    // Each LF becomes CR LF and every other byte is kept, so "a\nb\n" gives "a\r\nb\r\n"; a lone
    // CR already in the text is left as it is.
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// Takes the first line of text when it matches pattern (CR LF included).
bool TakeLine(std::string& text, const std::string& pattern) {
    // Only the first CR LF ends the line; text with no CR LF gives false and is left unchanged.
    const std::size_t end = text.find("\r\n");
    // regex_match needs the whole line to fit the pattern, so a line that starts right but has
    // more text after it does not count.
    if (end == std::string::npos || !std::regex_match(text.substr(0, end), std::regex(pattern))) return false;
    // Removing the line with its two end bytes lets the next call test the following line, which
    // is why the expected fields must be taken in their printed order.
    text.erase(0, end + 2);
    return true;
}

// Checks only the shape of a date, with a day of one or two digits, so "Date: Mon, 1 Jan 2001
// 00:00:00 +0000" fits, and so does the time of any run.
const char* const kDatePattern =
    "Date: [A-Z][a-z]{2}, [0-9]{1,2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}";
// Without -f the sender, and so the id's domain, comes from the Sender field.
const char* const kIdPattern = "Message-ID: <[A-Za-z0-9.]+@example\\.test>";

}  // namespace

TEST(RawComplete, MissingFieldsAreAddedAtTheTopAndNothingElseChanges) {
    // The double and trailing spaces in Subject must come back unchanged, and the Date line in the
    // body is not a field, so it never stops a Date from being added.
    const std::string rest =
        "Sender: sender@example.test\n"
        "To: bob@example.test\n"
        "Subject:  spaced\t and odd \n"
        "\n"
        "body\n"
        "Date: not a field in the body\n";
    struct Case {
        bool date, id, from, sender_given, as_is;
        std::vector<const char*> added;  // "Date", "Message-ID", "From", in this order
    } cases[] = {
        {false, false, false, true, false, {"Date", "Message-ID", "From"}},
        {false, false, false, false, false, {"Date", "Message-ID"}},
        {false, false, false, true, true, {}},
        {true, false, false, true, false, {"Message-ID", "From"}},
        {false, true, false, true, false, {"Date", "From"}},
        {false, false, true, true, false, {"Date", "Message-ID"}},
        {false, false, true, false, false, {"Date", "Message-ID"}},
        {true, true, false, true, false, {"From"}},
        {true, true, true, true, false, {}},
        {true, true, true, false, false, {}},
        {true, true, true, true, true, {}},
        {false, true, true, false, true, {}},
    };
    for (const Case& c : cases) {
        // Given fields come in the order From, Date, Message-ID, ahead of rest, so the output
        // should be the added lines followed by this text with CR LF ends.
        const std::string given = std::string(c.from ? "From: Carol <carol@example.test>\n" : "") +
                                  (c.date ? "Date: Mon, 1 Jan 2001 00:00:00 +0000\n" : "") +
                                  (c.id ? "Message-ID: <given@example.test>\n" : "") + rest;
        std::vector<std::string> args = {"--dry-run", "--raw", "--envelope-from-headers"};
        if (c.sender_given) args.insert(args.end(), {"-f", "alice@example.test"});
        if (c.as_is) args.emplace_back("--raw-as-is");
        // A label of five digits in field order, such as 00110 for a given From with -f, names the
        // failing row.
        const std::string what = std::to_string(c.date) + std::to_string(c.id) + std::to_string(c.from) +
                                 std::to_string(c.sender_given) + std::to_string(c.as_is);
        const ProgramResult r = RunSend(args, given);
        // ASSERT ends the whole test at the first refused row, since the output checks below would
        // only repeat that failure.
        ASSERT_EQ(r.status, 0) << what << ": " << r.err;
        std::string out = r.out;
        // Each expected field is taken off the top in turn; the added From is the bare -f address
        // with no display name.
        for (const std::string name : c.added) {
            const std::string pattern = name == "Date"         ? kDatePattern
                                        : name == "Message-ID" ? kIdPattern
                                                               : "From: alice@example\\.test";
            EXPECT_TRUE(TakeLine(out, pattern)) << what << ": " << name << " in\n" << r.out;
        }
        // Once the added lines are gone, what is left must be the input byte for byte apart from
        // its line ends.
        EXPECT_EQ(out, Data(given)) << what;
    }
}

TEST(RawComplete, EmptyMessageIsRefused) {
    // A sender and a recipient are given, so the refusal comes from the empty input alone.
    const ProgramResult r =
        RunSend({"--dry-run", "--raw", "-f", "a@example.test", "-t", "b@example.test"}, "");
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err, "smtpclt-send: --raw: the message is empty\n");
}

// What users reported, each with the envelope and data it now gives.
TEST(RawComplete, EnvelopeFromHeadersReadsTheHeaderAsTheServerWill) {
    // Every input built from this already holds both fields, so nothing is added and the expected
    // data can be the input itself.
    const std::string dated = "Date: Mon, 1 Jan 2001 00:00:00 +0000\nMessage-ID: <i@x.test>\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string envelope;  // stderr: the MAIL FROM and RCPT TO lines, or the error
        std::string data;      // stdout; checked when status is 0
    } cases[] = {
        {"operands repeat the header's recipients",
         {"bob@y.test", "carol@Y.TEST", "dave@y.test"},
         dated + "From: a@x.test\nTo: bob@y.test, carol@y.test\nCc: Bob <BOB@y.test>\n\nbody\n",
         0,
         "MAIL FROM:<a@x.test>\nRCPT TO:<bob@y.test>\nRCPT TO:<carol@Y.TEST>\nRCPT TO:<dave@y.test>\n"
         "RCPT TO:<BOB@y.test>\n",
         Data(dated + "From: a@x.test\nTo: bob@y.test, carol@y.test\nCc: Bob <BOB@y.test>\n\nbody\n")},
        {"Bcc behind a lone CR",
         {},
         dated + "From: a@x.test\nTo: b@y.test\nSubject: hi\rBcc: secret@z.test\n\nbody\n",
         0,
         "MAIL FROM:<a@x.test>\nRCPT TO:<b@y.test>\nRCPT TO:<secret@z.test>\n",
         Data(dated + "From: a@x.test\nTo: b@y.test\nSubject: hi\n\nbody\n")},
        {"a file of CR line ends",
         {},
         "Date: Mon, 1 Jan 2001 00:00:00 +0000\rMessage-ID: <i@x.test>\rFrom: a@x.test\rTo: b@y.test\r"
         "Bcc: secret@z.test,\r other@z.test\rResent-Bcc: r@z.test\r\rbody\r",
         0,
         "MAIL FROM:<a@x.test>\nRCPT TO:<b@y.test>\nRCPT TO:<secret@z.test>\nRCPT TO:<other@z.test>\n",
         Data(dated + "From: a@x.test\nTo: b@y.test\n\nbody\n")},
        {"a source route",
         {},
         dated + "From: Alice <a@x.test>\nTo: <@relay.test:b@y.test>\n\nbody\n",
         0,
         "MAIL FROM:<a@x.test>\nRCPT TO:<b@y.test>\n",
         Data(dated + "From: Alice <a@x.test>\nTo: <@relay.test:b@y.test>\n\nbody\n")},
        {"groups and comments",
         {},
         dated + "From: a@x.test (Alice)\nTo: Team: \"Smith, Bob\" <b@y.test>, c@y.test;\nCc: "
                 "undisclosed:;\n\nb\n",
         0,
         "MAIL FROM:<a@x.test>\nRCPT TO:<b@y.test>\nRCPT TO:<c@y.test>\n",
         ""},
        {"two authors and a Sender",
         {},
         dated + "From: a@x.test, other@x.test\nSender: a@x.test\nTo: b@y.test\n\nbody\n",
         0,
         "MAIL FROM:<a@x.test>\nRCPT TO:<b@y.test>\n",
         ""},
        {"two authors and -f",
         {"-f", "bounce@x.test"},
         dated + "From: a@x.test, other@x.test\nTo: b@y.test\n\nbody\n",
         0,
         "MAIL FROM:<bounce@x.test>\nRCPT TO:<b@y.test>\n",
         ""},
        {"two authors alone",
         {},
         dated + "From: a@x.test, other@x.test\nTo: b@y.test\n\nbody\n",
         64,
         "smtpclt-send: --raw: the From field names several addresses and there is no Sender; give -f\n",
         ""},
        {"an address and then a second in brackets",
         {},
         dated + "From: a@x.test\nTo: b@y.test <c@y.test>\n\nbody\n",
         64,
         "smtpclt-send: Cannot read the address list 'b@y.test <c@y.test>': expected a comma between two "
         "addresses.\n",
         ""},
    };
    for (const Case& c : cases) {
        // --trace prints the envelope on stderr and --dry-run the data on stdout, so both are
        // compared without a server.
        std::vector<std::string> args = {"--dry-run", "--trace", "--raw", "--envelope-from-headers"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult r = RunSend(args, c.input);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, c.envelope) << c.what;
        // A refused message prints no data at all.
        if (c.status != 0) {
            EXPECT_EQ(r.out, "") << c.what;
        } else if (!c.data.empty()) {
            EXPECT_EQ(r.out, c.data) << c.what;
        }
    }
}

}  // namespace smtpclt::cli
