// smtpclt-send as users run it for many messages and for a record of each:
// --batch over scripted servers that drop, refuse and answer late, retries,
// refused recipients, DSN parameters, --report, --receipt and --log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cli/support/ProgramRunner.h"
#include "cli/support/SendArgs.h"
#include "cli/support/TempDir.h"
#include "common/BatchScript.h"
#include "common/FakeServer.h"
#include "common/RealSmtpServer.h"

namespace smtpclt::cli {

namespace {

using test::AcceptGroup;
using test::ExpectGroup;
using test::FakeServer;
using test::FirstGroup;
using test::Greet;
using test::NextGroup;
using ::testing::HasSubstr;
using ::testing::Not;

// A written message to rN@example.com with the Message-ID <N@example.com>.
std::string MessageText(int n) {
    const std::string number = std::to_string(n);
    return "From: alice@example.com\r\nTo: r" + number + "@example.com\r\nSubject: message " + number +
           "\r\nMessage-ID: <" + number +
           "@example.com>\r\nDate: Tue, 5 Mar 2024 09:07:03 +0000\r\n\r\nbody " + number + "\r\n";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Recipients named in the data of every connection, with their count.
std::map<std::string, int> DeliveredTo(const FakeServer& server) {
    std::map<std::string, int> got;
    for (std::size_t c = 0; c < server.Connections(); ++c)
        for (const std::string& data : server.Data(c)) {
            const auto at = data.find("To: ");
            ++got[data.substr(at + 4, data.find("\r\n", at) - at - 4)];
        }
    return got;
}

// Five messages, PIPELINING and a login: message 2's "." is answered, then a
// 421 ends the session; the reconnect's AUTH gets 454 once; message 3's "."
// goes out and the connection drops before its reply. Message 3 is never sent
// again (its outcome is unknown), message 4 is sent on a new session, and no
// recipient gets a message twice.
TEST(BatchProgram, FiveMessagesThroughA421ARefusedLoginAndADrop) {
    TempDir dir("smtpclt_batch_five_");
    std::vector<std::string> paths;
    for (int n = 1; n <= 5; ++n) paths.push_back(dir.Write("m" + std::to_string(n), MessageText(n)));
    const std::vector<std::string> ext = {"PIPELINING", "AUTH PLAIN"};

    FakeServer server;
    // Session 1: messages 1 and 2, then 421 to message 3's MAIL.
    Greet(server, ext);
    server.ExpectPrefix("AUTH PLAIN ").Send("235 2.7.0 ok");
    ExpectGroup(server, 1, true);
    AcceptGroup(server, true);
    NextGroup(server, 2, "250 2.0.0 queued 1");
    server.ReadData();
    ExpectGroup(server, 3, false);
    server.Send("250 2.0.0 queued 2").Send("421 4.3.2 going down");
    // Session 2 (the free reconnect): the login is refused for now, then
    // taken; message 3's "." goes out with message 4's envelope and the
    // connection drops.
    server.NextConnection();
    Greet(server, ext);
    server.ExpectPrefix("AUTH PLAIN ").Send("454 4.7.0 try later");
    server.ExpectPrefix("AUTH PLAIN ").Send("235 2.7.0 ok");
    ExpectGroup(server, 3, true);
    AcceptGroup(server, true);
    server.ReadData().Close();
    // Session 3: messages 4 and 5.
    server.NextConnection();
    Greet(server, ext);
    server.ExpectPrefix("AUTH PLAIN ").Send("235 2.7.0 ok");
    ExpectGroup(server, 4, true);
    AcceptGroup(server, true);
    NextGroup(server, 5, "250 2.0.0 queued 4");
    server.ReadData().Send("250 2.0.0 queued 5").Expect("QUIT");
    server.Start();

    // The 454 is no drop, so the free reconnect does not cover it: without
    // --retry the login would fail the session and the rest go untried.
    std::vector<std::string> args = {"--batch",
                                     "-s",
                                     "127.0.0.1",
                                     "-p",
                                     std::to_string(server.Port()),
                                     "-u",
                                     "tester",
                                     "--report",
                                     "-",
                                     "--read-timeout",
                                     "5000",
                                     "--retry",
                                     "2",
                                     "--retry-delay",
                                     "0.01"};
    args.insert(args.end(), paths.begin(), paths.end());
    const ProgramResult result = RunSend(args, "", {"SMTPCLT_PASSWORD=pw"});
    server.Wait();

    EXPECT_EQ(result.status, 75) << result.err;
    EXPECT_EQ(Lines(result.out),
              (std::vector<std::string>{paths[0] + "\t<1@example.com>\tsent\t250 2.0.0 queued 1\t",
                                        paths[1] + "\t<2@example.com>\tsent\t250 2.0.0 queued 2\t",
                                        paths[2] + "\t<3@example.com>\tunknown\t\t",
                                        paths[3] + "\t<4@example.com>\tsent\t250 2.0.0 queued 4\t",
                                        paths[4] + "\t<5@example.com>\tsent\t250 2.0.0 queued 5\t"}));
    // The retry's wait is 10 ms times a random factor in [0.5, 1].
    const std::vector<std::string> err = Lines(result.err);
    ASSERT_EQ(err.size(), 2U) << result.err;
    EXPECT_THAT(err[0],
                ::testing::MatchesRegex(
                    "smtpclt-send: 4\\.7\\.0 try later; trying again in 0\\.0[01] s \\(attempt 2\\)"));
    EXPECT_EQ(err[1],
              "smtpclt-send: " + paths[2] +
                  ": No reply came to the end of the data, so the message may have been delivered and "
                  "is not sent again: Connection Closed Gracefully.");
    EXPECT_EQ(DeliveredTo(server), (std::map<std::string, int>{{"r1@example.com", 1},
                                                               {"r2@example.com", 1},
                                                               {"r3@example.com", 1},
                                                               {"r4@example.com", 1},
                                                               {"r5@example.com", 1}}));
    EXPECT_EQ(server.Connections(), 3U);
}

// How the server answers the RCPT of bob and of carol.
struct RecipientsCase {
    const char* name;
    int bob;
    int carol;
};

std::string RcptReply(int code) {
    switch (code) {
        case 250:
            return "250 2.1.5 ok";
        case 450:
            return "450 4.2.1 mailbox busy";
        case 550:
            return "550 5.1.1 No such user";
        default:
            return "553 5.1.3 bad address";
    }
}

class PartialRecipientsTest
    : public ::testing::TestWithParam<std::tuple<RecipientsCase, bool /*pipelining*/, bool /*allowfails*/>> {
};

// DATA follows only when --rcpt-allowfails and someone was accepted; then
// each refused recipient gets its line and the exit status is 0. Otherwise
// nothing is delivered (with PIPELINING the 354 is left without a ".") and
// the worst reply decides the status.
TEST_P(PartialRecipientsTest, DataOnlyForTheAcceptedWhenAllowed) {
    const auto& [c, pipelining, allowfails] = GetParam();
    const bool some_accepted = c.bob == 250 || c.carol == 250;
    const bool data = allowfails && some_accepted;
    FakeServer server;
    Greet(server, pipelining ? std::vector<std::string>{"PIPELINING"} : std::vector<std::string>{});
    if (pipelining) {
        server.Expect("RSET")
            .Expect("MAIL FROM:<alice@example.com>")
            .Expect("RCPT TO:<bob@example.com>")
            .Expect("RCPT TO:<carol@example.com>")
            .Expect("DATA");
        server.Send("250 2.0.0 reset").Send("250 2.1.0 ok").Send(RcptReply(c.bob)).Send(RcptReply(c.carol));
        // A server opens the data when someone was accepted.
        server.Send(some_accepted ? "354 go on" : "554 5.5.1 no valid recipients");
    } else {
        server.Expect("RSET").Send("250 2.0.0 reset");
        server.Expect("MAIL FROM:<alice@example.com>").Send("250 2.1.0 ok");
        server.Expect("RCPT TO:<bob@example.com>").Send(RcptReply(c.bob));
        server.Expect("RCPT TO:<carol@example.com>").Send(RcptReply(c.carol));
        if (data) server.Expect("DATA").Send("354 go on");
    }
    if (data) server.ReadData().Send("250 2.0.0 queued").Expect("QUIT");
    server.Start();
    std::vector<std::string> extra = {"-t", "carol@example.com"};
    if (allowfails) extra.push_back("--rcpt-allowfails");
    extra.insert(extra.end(), {"--report", "-"});
    const ProgramResult result = RunSend(SendArgs(server.Port(), extra));
    server.Wait();

    EXPECT_EQ(server.Data().size(), data ? 1U : 0U);
    if (!data) {
        EXPECT_THAT(server.Received(), Not(HasSubstr("\r\n.\r\n")));
    }
    const std::vector<std::string> report = Lines(result.out);
    ASSERT_EQ(report.size(), 1U) << result.out;
    std::vector<std::string> refused_field;
    if (c.bob != 250) refused_field.push_back("bob@example.com: " + RcptReply(c.bob));
    if (c.carol != 250) refused_field.push_back("carol@example.com: " + RcptReply(c.carol));
    if (data) {
        EXPECT_THAT(report[0], ::testing::EndsWith("\tpartial\t250 2.0.0 queued\t" + refused_field.at(0)));
        EXPECT_EQ(result.status, 0) << result.err;
        std::string refused;
        if (c.bob != 250)
            refused += "smtpclt-send: not delivered to bob@example.com: " + RcptReply(c.bob) + "\n";
        if (c.carol != 250)
            refused += "smtpclt-send: not delivered to carol@example.com: " + RcptReply(c.carol) + "\n";
        EXPECT_EQ(result.err, refused);
        return;
    }
    // A permanent refusal decides: trying again cannot mend it.
    const bool permanent = (c.bob != 250 && c.bob / 100 == 5) || (c.carol != 250 && c.carol / 100 == 5);
    EXPECT_EQ(result.status, permanent ? 76 : 75) << result.err;
    EXPECT_THAT(report[0], ::testing::HasSubstr(permanent ? "\tfailed\t" : "\tdeferred\t"));
    if (c.bob != 250) {
        EXPECT_THAT(result.err, HasSubstr("bob@example.com"));
    }
    if (c.carol != 250) {
        EXPECT_THAT(result.err, HasSubstr("carol@example.com"));
    }
    EXPECT_THAT(result.err, Not(HasSubstr("not delivered to")));
}

INSTANTIATE_TEST_SUITE_P(Codes, PartialRecipientsTest,
                         ::testing::Combine(::testing::Values(RecipientsCase{"Busy", 250, 450},
                                                              RecipientsCase{"NoSuchUser", 250, 550},
                                                              RecipientsCase{"BadAddress", 550, 553},
                                                              RecipientsCase{"BadAddressFirst", 553, 250},
                                                              RecipientsCase{"BusyAndUnknown", 450, 550}),
                                            ::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Pipelined" : "OneByOne") +
                                    (std::get<2>(info.param) ? "AllowFails" : "AllOrNothing");
                         });

// The notifications asked for reach a server that offers DSN as RFC 3461
// parameters ("+" and "=" of an address or an ENVID as xtext); a server
// without DSN gets none of them, and the user one warning.
TEST(DsnProgram, ParametersOnlyForAServerThatOffersDsn) {
    const std::vector<std::string> dsn = {"-N", "failure,success", "-R", "hdrs", "--dsn-envid", "id+1=2"};
    for (const bool offered : {true, false}) {
        SCOPED_TRACE(offered ? "DSN offered" : "no DSN");
        FakeServer server;
        Greet(server, offered ? std::vector<std::string>{"DSN"} : std::vector<std::string>{"8BITMIME"});
        server.Expect("RSET").Send("250 2.0.0 reset");
        server.ReadLine()
            .Send("250 2.1.0 ok")
            .ReadLine()
            .Send("250 2.1.5 ok")
            .ReadLine()
            .Send("250 2.1.5 ok");
        server.Expect("DATA").Send("354 go on").ReadData().Send("250 2.0.0 queued").Expect("QUIT");
        server.Start();
        std::vector<std::string> extra = {"-t", "b+x=y@example.com"};
        extra.insert(extra.end(), dsn.begin(), dsn.end());
        const ProgramResult result = RunSend(SendArgs(server.Port(), extra));
        server.Wait();
        EXPECT_EQ(result.status, 0) << result.err;
        const std::vector<std::string> lines = server.ReceivedLines();
        ASSERT_GE(lines.size(), 5U);
        if (offered) {
            EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 5),
                      (std::vector<std::string>{
                          "MAIL FROM:<alice@example.com> RET=HDRS ENVID=id+2B1+3D2",
                          "RCPT TO:<bob@example.com> NOTIFY=SUCCESS,FAILURE ORCPT=rfc822;bob@example.com",
                          "RCPT TO:<b+x=y@example.com> NOTIFY=SUCCESS,FAILURE "
                          "ORCPT=rfc822;b+2Bx+3Dy@example.com"}));
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 5),
                      (std::vector<std::string>{"MAIL FROM:<alice@example.com>", "RCPT TO:<bob@example.com>",
                                                "RCPT TO:<b+x=y@example.com>"}));
            EXPECT_EQ(
                result.err,
                "smtpclt-send: warning: the server does not offer DSN: the delivery status notifications "
                "asked for were not passed on\n");
        }
    }
}

// In a batch the warning comes once, however many messages go without DSN.
TEST(DsnProgram, OneWarningForABatch) {
    TempDir dir("smtpclt_batch_dsn_");
    std::vector<std::string> args = {"--batch", "-s", "127.0.0.1", "--read-timeout", "5000", "-N", "never"};
    FakeServer server;
    FirstGroup(server, {"PIPELINING"}, 1);
    NextGroup(server, 2, "250 2.0.0 queued 1");
    server.ReadData().Send("250 2.0.0 queued 2").Expect("QUIT");
    server.Start();
    args.insert(args.end(), {"-p", std::to_string(server.Port()), dir.Write("m1", MessageText(1)),
                             dir.Write("m2", MessageText(2))});
    const ProgramResult result = RunSend(args);
    server.Wait();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err,
              "smtpclt-send: warning: the server does not offer DSN: the delivery status notifications asked "
              "for were not passed on\n");
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A batch of two with a login, one sent and one refused at its ".": the log,
// the report and the receipt as scripts read them, and the password in none
// of them nor on stderr.
TEST(LogProgram, SentAndFailedMessageWithALogin) {
    TempDir dir("smtpclt_batch_log_");
    const std::string password = "Pw-Secret-9";
    FakeServer server;
    Greet(server, {"AUTH PLAIN"});
    server.Expect("RSET").Send("250 2.0.0 reset");
    server.ExpectPrefix("AUTH PLAIN ").Send("235 2.7.0 ok");
    server.Expect("MAIL FROM:<alice@example.com>").Send("250 2.1.0 ok");
    server.Expect("RCPT TO:<r1@example.com>").Send("250 2.1.5 ok");
    server.Expect("DATA").Send("354 go on").ReadData().Send("250 2.0.0 Ok: queued as 4XyZ");
    server.Expect("MAIL FROM:<alice@example.com>").Send("250 2.1.0 ok");
    server.Expect("RCPT TO:<r2@example.com>").Send("250 2.1.5 ok");
    server.Expect("DATA").Send("354 go on").ReadData().Send("554 5.7.1 it's 'spam'");
    server.Expect("QUIT");
    server.Start();
    const std::string log = dir.Path("send.log");
    const std::string report = dir.Path("report.tsv");
    const std::string m1 = dir.Write("m1", MessageText(1));
    const std::string m2 = dir.Write("m2", MessageText(2));
    const ProgramResult result =
        RunSend({"--batch", "-s", "127.0.0.1", "-p", std::to_string(server.Port()), "-u", "tester",
                 "--read-timeout", "5000", "--log", log, "--report", report, "--receipt", m1, m2},
                "", {"SMTPCLT_PASSWORD=" + password});
    server.Wait();

    EXPECT_EQ(result.status, 76) << result.err;
    const std::string port = std::to_string(server.Port());
    EXPECT_EQ(result.out,
              "<1@example.com> accepted by 127.0.0.1:" + port + ": 250 2.0.0 Ok: queued as 4XyZ\n");
    EXPECT_EQ(result.err, "smtpclt-send: " + m2 + ": 5.7.1 it's 'spam'\n");
    const std::vector<std::string> lines = Lines(ReadText(log));
    ASSERT_EQ(lines.size(), 2U) << ReadText(log);
    const std::string common =
        "host=127.0.0.1 tls=off auth=on user=tester from=alice@example.com recipients=";
    EXPECT_THAT(lines[0], ::testing::EndsWith(
                              common + "r1@example.com mailsize=" + std::to_string(MessageText(1).size()) +
                              " msgid=<1@example.com> smtpstatus=250 smtpmsg='250 2.0.0 Ok: "
                              "queued as 4XyZ' exitcode=EX_OK"));
    // The failed message's size may or may not be given; the rest is exact.
    EXPECT_THAT(lines[1], HasSubstr(common + "r2@example.com "));
    EXPECT_THAT(lines[1],
                ::testing::EndsWith(" msgid=<2@example.com> smtpstatus=554 smtpmsg='554 5.7.1 it\\'s "
                                    "\\'spam\\'' errormsg='5.7.1 it\\'s \\'spam\\'' "
                                    "exitcode=EX_PROTOCOL"));
    // Each line begins with the time, as msmtp's log does.
    for (const std::string& line : lines)
        EXPECT_THAT(line,
                    ::testing::ContainsRegex("^[A-Z][a-z][a-z] [ 0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] "
                                             "host="));
    EXPECT_EQ(Lines(ReadText(report)),
              (std::vector<std::string>{m1 + "\t<1@example.com>\tsent\t250 2.0.0 Ok: queued as 4XyZ\t",
                                        m2 + "\t<2@example.com>\tfailed\t554 5.7.1 it's 'spam'\t"}));
    // The AUTH line as the server got it: its argument holds the password.
    std::string auth;
    for (const std::string& line : server.ReceivedLines())
        if (line.rfind("AUTH PLAIN ", 0) == 0) auth = line.substr(11);
    ASSERT_FALSE(auth.empty());
    for (const std::string& text : {ReadText(log), ReadText(report), result.out, result.err}) {
        EXPECT_THAT(text, Not(HasSubstr(password)));
        EXPECT_THAT(text, Not(HasSubstr(auth)));
    }
}

// An OAuth token, like a password, stays out of the log, the report and stderr.
TEST(LogProgram, TokenNeverShown) {
    TempDir dir("smtpclt_batch_token_");
    const std::string token = "ya29.Token-Secret-7";
    FakeServer server;
    Greet(server, {"AUTH XOAUTH2"});
    server.Expect("RSET").Send("250 2.0.0 reset");
    server.ExpectPrefix("AUTH XOAUTH2 ").Send("235 2.7.0 ok");
    server.ExpectPrefix("MAIL FROM:").Send("250 2.1.0 ok").ExpectPrefix("RCPT TO:").Send("250 2.1.5 ok");
    server.Expect("DATA").Send("354 go on").ReadData().Send("250 2.0.0 queued");
    server.Expect("QUIT");
    server.Start();
    const std::string log = dir.Path("send.log");
    const ProgramResult result =
        RunSend(SendArgs(server.Port(), {"-u", "tester", "--auth", "xoauth2", "--log", log, "--report", "-",
                                         "--receipt", "--trace"}),
                "", {"SMTPCLT_OAUTH_TOKEN=" + token});
    server.Wait();
    EXPECT_EQ(result.status, 0) << result.err;
    std::string auth;
    for (const std::string& line : server.ReceivedLines())
        if (line.rfind("AUTH XOAUTH2 ", 0) == 0) auth = line.substr(13);
    ASSERT_FALSE(auth.empty());
    const std::vector<std::string> lines = Lines(ReadText(log));
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_THAT(lines[0],
                HasSubstr(" tls=off auth=on user=tester from=alice@example.com recipients=bob@example.com "));
    for (const std::string& text : {ReadText(log), result.out, result.err}) {
        EXPECT_THAT(text, Not(HasSubstr(token)));
        EXPECT_THAT(text, Not(HasSubstr(auth)));
    }
}

// A log that cannot be written costs one warning, not the message.
TEST(LogProgram, UnwritableLogWarnsOnceAndTheMailGoes) {
    TempDir dir("smtpclt_batch_nolog_");
    FakeServer server;
    Greet(server, {"8BITMIME"});
    server.Expect("RSET").Send("250 2.0.0 reset");
    server.ExpectPrefix("MAIL FROM:").Send("250 2.1.0 ok").ExpectPrefix("RCPT TO:").Send("250 2.1.5 ok");
    server.Expect("DATA").Send("354 go on").ReadData().Send("250 2.0.0 queued").Expect("QUIT");
    server.Start();
    // A folder: not writable as a file, whoever runs the test.
    const ProgramResult result = RunSend(SendArgs(server.Port(), {"--log", dir.Path("")}));
    server.Wait();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(server.Data().size(), 1U);
    const std::vector<std::string> err = Lines(result.err);
    ASSERT_EQ(err.size(), 1U) << result.err;
    EXPECT_EQ(err[0], "smtpclt-send: cannot write the log " + dir.Path("") +
                          ": Is a directory; the mail is sent regardless");
}

// An mbox and a folder through a real server: the mbox's ">From " lines lose
// one quote, a "From " line in a single file's body stays text, and a file
// that is no message is named on stderr while the others still go.
TEST(BatchProgram, MboxAndFolderThroughARealServer) {
    test::RealSmtpServer server;
    TempDir dir("smtpclt_batch_real_");
    const std::string mbox =
        dir.Write("box",
                  "From alice@example.com Tue Mar  5 09:07:03 2024\n"
                  "From: alice@example.com\nTo: r1@example.com\nSubject: one\n"
                  "Message-ID: <m1@example.com>\n\n>From the start\n>>From quoted\nend\n\n"
                  "From alice@example.com Tue Mar  5 09:08:00 2024\n"
                  "From: alice@example.com\nTo: r2@example.com\nSubject: two\n"
                  "Message-ID: <m2@example.com>\n\ntwo\n");
    std::filesystem::create_directories(dir.Path("folder"));
    const std::string notes = dir.Write("folder/a-notes.txt", "Dear Bob,\n\nhello: there\n");
    const std::string letter = dir.Write("folder/b-letter",
                                         "From: alice@example.com\nTo: r3@example.com\nSubject: three\n"
                                         "Message-ID: <m3@example.com>\n\nFrom me to you\n.\nbye\n");
    const ProgramResult result =
        RunSend({"--batch", "-s", "127.0.0.1", "-p", std::to_string(server.Port()), "--read-timeout", "5000",
                 "--report", "-", mbox, dir.Path("folder")});

    EXPECT_EQ(result.status, 76) << result.err;
    EXPECT_EQ(result.err, "smtpclt-send: " + notes + ": not a message: no header field at its start\n");
    const std::vector<std::string> report = Lines(result.out);
    ASSERT_EQ(report.size(), 4U) << result.out;
    EXPECT_THAT(report[0], ::testing::StartsWith(mbox + ":1\t<m1@example.com>\tsent\t250 "));
    EXPECT_THAT(report[1], ::testing::StartsWith(mbox + ":2\t<m2@example.com>\tsent\t250 "));
    EXPECT_EQ(report[2], notes + "\t\tfailed\t\t");
    EXPECT_THAT(report[3], ::testing::StartsWith(letter + "\t<m3@example.com>\tsent\t250 "));

    ASSERT_TRUE(server.WaitForMessages(3));
    const std::vector<test::ReceivedMessage> got = server.Messages();
    ASSERT_EQ(got.size(), 3U);
    EXPECT_EQ(got[0].rcpt_tos, (std::vector<std::string>{"r1@example.com"}));
    EXPECT_EQ(got[0].Top().payload, "From the start\r\n>From quoted\r\nend\r\n");
    EXPECT_EQ(got[1].rcpt_tos, (std::vector<std::string>{"r2@example.com"}));
    EXPECT_EQ(got[1].Top().payload, "two\r\n");
    EXPECT_EQ(got[2].rcpt_tos, (std::vector<std::string>{"r3@example.com"}));
    EXPECT_EQ(got[2].Top().payload, "From me to you\r\n.\r\nbye\r\n");
    // One session for all of them.
    EXPECT_EQ(got[0].session, got[2].session.substr(0, got[0].session.size()));
}

// A single send with --retry: the line said before each wait, the exit
// status and the report. The wait is printed as the schedule gave it (10 ms
// doubling, times a random factor in [0.5, 1]), so its digits are matched loosely.
struct RetryProgramCase {
    const char* name;
    std::function<void(FakeServer&)> script;
    std::vector<std::string> err;  // regular expressions, one per line
    int status;
    const char* report_status;
    std::size_t delivered;
};

class RetryProgramTest : public ::testing::TestWithParam<RetryProgramCase> {};

void OneMessage(FakeServer& s, bool rset, const std::string& end_reply) {
    if (rset) s.Expect("RSET").Send("250 2.0.0 reset");
    s.ExpectPrefix("MAIL FROM:").Send("250 2.1.0 ok").ExpectPrefix("RCPT TO:").Send("250 2.1.5 ok");
    s.Expect("DATA").Send("354 go on").ReadData().Send(end_reply);
}

TEST_P(RetryProgramTest, LinesExitAndReport) {
    const RetryProgramCase& c = GetParam();
    FakeServer server;
    c.script(server);
    server.Start();
    const ProgramResult result =
        RunSend(SendArgs(server.Port(), {"--retry", "2", "--retry-delay", "0.01", "--report", "-"}));
    server.Wait();
    EXPECT_EQ(result.status, c.status) << result.err;
    const std::vector<std::string> err = Lines(result.err);
    ASSERT_EQ(err.size(), c.err.size()) << result.err;
    for (std::size_t i = 0; i < err.size(); ++i) EXPECT_THAT(err[i], ::testing::MatchesRegex(c.err[i]));
    const std::vector<std::string> report = Lines(result.out);
    ASSERT_EQ(report.size(), 1U) << result.out;
    EXPECT_THAT(report[0], HasSubstr(std::string("\t") + c.report_status + "\t"));
    std::size_t delivered = 0;
    for (std::size_t i = 0; i < server.Connections(); ++i) delivered += server.Data(i).size();
    EXPECT_EQ(delivered, c.delivered);
}

const char* const kWait1 = "trying again in 0\\.0[01] s \\(attempt 2\\)";
const char* const kWait2 = "trying again in 0\\.0[12] s \\(attempt 3\\)";

INSTANTIATE_TEST_SUITE_P(
    Cases, RetryProgramTest,
    ::testing::Values(
        RetryProgramCase{
            "Greeting421TwiceThen250",
            [](FakeServer& s) {
                s.Send("421 4.3.2 busy").NextConnection().Send("421 4.3.2 busy").NextConnection();
                Greet(s, {"8BITMIME"});
                OneMessage(s, true, "250 2.0.0 queued");
                s.Expect("QUIT");
            },
            {std::string("smtpclt-send: .*4\\.3\\.2 busy; ") + kWait1,
             std::string("smtpclt-send: .*4\\.3\\.2 busy; ") + kWait2},
            0,
            "sent",
            1},
        RetryProgramCase{"TemporaryRefusalOfTheData",
                         [](FakeServer& s) {
                             Greet(s, {"8BITMIME"});
                             OneMessage(s, true, "451 4.3.0 try again");
                             s.Expect("QUIT").NextConnection();
                             Greet(s, {"8BITMIME"});
                             OneMessage(s, true, "250 2.0.0 queued");
                             s.Expect("QUIT");
                         },
                         {std::string("smtpclt-send: .*4\\.3\\.0 try again; ") + kWait1},
                         0,
                         "sent",
                         2},
        // Never sent again: the server may have the message.
        RetryProgramCase{"DropAfterTheData",
                         [](FakeServer& s) {
                             Greet(s, {"8BITMIME"});
                             s.Expect("RSET").Send("250 2.0.0 reset");
                             s.ExpectPrefix("MAIL FROM:").Send("250 2.1.0 ok");
                             s.ExpectPrefix("RCPT TO:").Send("250 2.1.5 ok");
                             s.Expect("DATA").Send("354 go on").ReadData().Close();
                         },
                         {"smtpclt-send: No reply came to the end of the data, so the message may have been "
                          "delivered and is not sent again: .*"},
                         75,
                         "unknown",
                         1}),
    [](const ::testing::TestParamInfo<RetryProgramCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace smtpclt::cli
