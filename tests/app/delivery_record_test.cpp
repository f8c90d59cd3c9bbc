/*
 * Tests the three texts made from one DeliveryRecord: a tab-separated report line, a one-line
 * receipt for accepted messages, and a key=value log line. Cases() builds one record per delivery
 * status, plus one whose server text holds tabs, quotes, backslashes and line breaks, each with
 * its three expected lines. The second test reuses these records to check that every report line
 * splits into five fields and contains no control character.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/DeliveryRecord.h"
#include "app/ExitStatus.h"

namespace smtpclt::app {
namespace {

// The session a record comes from, filled in by each case where it differs.
DeliveryRecord Base() {
    // Fields no case sets keep their defaults; the hostile-text case shows the default status
    // prints as sent, and the log prints tls=off and auth=off and omits absent fields.
    DeliveryRecord r;
    r.host = "smtp.example.com";
    r.port = 587;
    r.from = "alice@example.com";
    r.recipients = {"bob@example.com"};
    return r;
}

// An empty receipt means the case expects no receipt at all.
struct Case {
    const char* what;
    DeliveryRecord record;
    std::string report;
    std::string receipt;
    std::string log;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    {
        DeliveryRecord r = Base();
        r.source = "out/a.eml";
        r.message_id = "<a1@example.com>";
        r.end_reply = "250 2.0.0 Ok: queued as 4XyZ";
        r.tls = true;
        r.auth = true;
        r.user = "alice";
        r.recipients = {"bob@example.com", "carol@example.com"};
        r.size = 1234;
        r.smtp_status = 250;
        r.smtp_message = "250 2.0.0 Ok: queued as 4XyZ";
        // The report's fields are source, Message-ID, status word, end reply and refused list; the
        // last is empty here, so the line ends in a tab.
        cases.push_back({"sent", r, "out/a.eml\t<a1@example.com>\tsent\t250 2.0.0 Ok: queued as 4XyZ\t",
                         "<a1@example.com> accepted by smtp.example.com:587: 250 2.0.0 Ok: queued as 4XyZ",
                         "host=smtp.example.com tls=on auth=on user=alice from=alice@example.com "
                         "recipients=bob@example.com,carol@example.com mailsize=1234 msgid=<a1@example.com> "
                         "smtpstatus=250 smtpmsg='250 2.0.0 Ok: queued as 4XyZ' exitcode=EX_OK"});
    }
    {
        // No Message-ID, an IPv6 server, two of three recipients refused.
        DeliveryRecord r = Base();
        r.source = "mbox:3";
        r.status = DeliveryStatus::kPartial;
        r.end_reply = "250 Ok";
        // Refused recipients appear in the report as "address: reply" joined by "; ", and nowhere
        // in the log line.
        r.refused = {{"bob@example.com", "550 5.1.1 No such user"},
                     {"carol@example.com", "452 4.2.2 Over quota"}};
        // An IPv6 host is bracketed in the receipt, "[::1]:2525", but bare in the log; with no
        // Message-ID the receipt says "message" and that report field stays empty.
        r.host = "::1";
        r.port = 2525;
        r.recipients = {"bob@example.com", "carol@example.com", "dave@example.com"};
        r.size = 10;
        r.smtp_status = 250;
        r.smtp_message = "250 Ok";
        cases.push_back(
            {"partial", r,
             "mbox:3\t\tpartial\t250 Ok\tbob@example.com: 550 5.1.1 No such user; carol@example.com: 452 "
             "4.2.2 Over quota",
             "message accepted by [::1]:2525: 250 Ok",
             "host=::1 tls=off auth=off from=alice@example.com "
             "recipients=bob@example.com,carol@example.com,dave@example.com mailsize=10 smtpstatus=250 "
             "smtpmsg='250 Ok' exitcode=EX_OK"});
    }
    {
        DeliveryRecord r = Base();
        r.source = "-";
        r.message_id = "<d@h.example>";
        r.status = DeliveryStatus::kDeferred;
        r.error = "Mailbox busy, try later";
        r.exit_code = exit_status::kTempFail;
        r.smtp_status = 451;
        r.smtp_message = "451 4.3.0 Mailbox busy, try later";
        // No end reply means no receipt, while the log still carries the SMTP status, reply and
        // error message.
        cases.push_back(
            {"deferred", r, "-\t<d@h.example>\tdeferred\t\t", "",
             "host=smtp.example.com tls=off auth=off from=alice@example.com recipients=bob@example.com "
             "msgid=<d@h.example> smtpstatus=451 smtpmsg='451 4.3.0 Mailbox busy, try later' "
             "errormsg='Mailbox busy, try later' exitcode=EX_TEMPFAIL"});
    }
    {
        // Composed here, and no server reply at all: a login was set up.
        DeliveryRecord r = Base();
        r.status = DeliveryStatus::kFailed;
        r.auth = true;
        r.user = "alice";
        r.error = "Connection refused";
        r.exit_code = exit_status::kUnavailable;
        // With no source, Message-ID or reply, three report fields are empty but the tabs keep
        // their places; auth=on brings the user field into the log.
        cases.push_back({"failed", r, "\t\tfailed\t\t", "",
                         "host=smtp.example.com tls=off auth=on user=alice from=alice@example.com "
                         "recipients=bob@example.com errormsg='Connection refused' exitcode=EX_UNAVAILABLE"});
    }
    {
        DeliveryRecord r = Base();
        r.source = "b.eml";
        r.message_id = "<u@h.example>";
        r.status = DeliveryStatus::kUnknown;
        r.error = "No reply to the end of the message; it may have been delivered";
        r.exit_code = exit_status::kTempFail;
        r.size = 2048;
        // The size is still logged as mailsize when the outcome is unknown, and with no SMTP
        // status neither smtpstatus nor smtpmsg appears.
        cases.push_back(
            {"unknown", r, "b.eml\t<u@h.example>\tunknown\t\t", "",
             "host=smtp.example.com tls=off auth=off from=alice@example.com recipients=bob@example.com "
             "mailsize=2048 msgid=<u@h.example> errormsg='No reply to the end of the message; it may "
             "have been delivered' exitcode=EX_TEMPFAIL"});
    }
    {
        // A server that puts a tab, a quote, a backslash and a line break in
        // its reply cannot add a field to any line, nor a line to the report.
        DeliveryRecord r = Base();
        r.source = "a\tb.eml";
        r.message_id = "<q@h.example>";
        // The embedded "exitcode=EX_OK" would read as a field or a line of its own if the line
        // break were passed through.
        r.end_reply = "250 it's\tok\\ \r\nexitcode=EX_OK";
        r.refused = {{"bob@example.com", "550 no\tsuch\r\nuser"}};
        r.smtp_status = 250;
        r.smtp_message = "250 it's\tok\\ \r\nexitcode=EX_OK";
        r.user = "al ice";
        // Each text escapes differently: the report turns a tab into a blank and line breaks into
        // \x0D\x0A, the receipt writes the tab as \x09, and the log quotes values with blanks and
        // backslash-escapes quotes and backslashes.
        cases.push_back(
            {"hostile text", r,
             "a b.eml\t<q@h.example>\tsent\t250 it's ok\\ \\x0D\\x0Aexitcode=EX_OK\tbob@example.com: 550 no "
             "such\\x0D\\x0Auser",
             "<q@h.example> accepted by smtp.example.com:587: 250 it's\\x09ok\\ \\x0D\\x0Aexitcode=EX_OK",
             "host=smtp.example.com tls=off auth=off user='al ice' from=alice@example.com "
             "recipients=bob@example.com msgid=<q@h.example> smtpstatus=250 "
             "smtpmsg='250 it\\'s\\x09ok\\\\ \\x0D\\x0Aexitcode=EX_OK' exitcode=EX_OK"});
    }
    return cases;
}

TEST(DeliveryRecord, ReportReceiptAndLogLines) {
    for (const Case& c : Cases()) {
        EXPECT_EQ(ReportLine(c.record), c.report) << c.what;
        EXPECT_EQ(ReceiptLine(c.record), c.receipt) << c.what;
        EXPECT_EQ(LogLine(c.record), c.log) << c.what;
    }
}

// A script splits the report on tabs: always five fields, whatever the text.
TEST(DeliveryRecord, ReportHasFiveFieldsAndNoControlCharacter) {
    for (const Case& c : Cases()) {
        const std::string line = ReportLine(c.record);
        int tabs = 0;
        for (const char ch : line) {
            if (ch == '\t') {
                ++tabs;
                continue;
            }
            // Every byte other than a tab must be neither below 0x20 nor DEL, so a control
            // character the escaping missed fails here.
            EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) << c.what;
        }
        // Four separators mean five fields, even when the trailing ones are empty.
        EXPECT_EQ(tabs, 4) << c.what;
    }
}

TEST(DeliveryRecord, StatusWords) {
    // These are the words the report line shows in its third field.
    EXPECT_STREQ(StatusWord(DeliveryStatus::kSent), "sent");
    EXPECT_STREQ(StatusWord(DeliveryStatus::kPartial), "partial");
    EXPECT_STREQ(StatusWord(DeliveryStatus::kDeferred), "deferred");
    EXPECT_STREQ(StatusWord(DeliveryStatus::kFailed), "failed");
    EXPECT_STREQ(StatusWord(DeliveryStatus::kUnknown), "unknown");
}

}  // namespace
}  // namespace smtpclt::app
