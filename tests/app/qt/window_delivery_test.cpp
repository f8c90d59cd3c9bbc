// What the window does with how a send ended: the question after the server
// refused some recipients, the status bar after a partial send, the log the
// accounts file sets, and an unanswered "." that is never sent again. Real
// sends to scripted servers on loopback.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/SocketSendJob.h"
#include "app/qt/HistoryComboBox.h"
#include "app/qt/StatusPanel.h"
#include "app/qt/support/WindowFixture.h"
#include "common/FakeServer.h"

namespace smtpclt::app {

using platform::ReadTextFile;
using test::FakeServer;

namespace {

// The fixture's fixed clock, as the status line shows it in the fixture's UK English locale, day
// before month.
const QString kNow = "09/03/2024 14:05:07";
// The reply given to the refused recipient; the tests find it word for word in the question, the
// tooltip and the log.
const char kRefusal[] = "550 5.1.1 No such user";

// Real socket sends to FakeServer scripts on loopback; the question about sending to the others is
// answered with answer_ and recorded in questions_.
class WindowDelivery : public WindowFixture {
protected:
    WindowDelivery() {
        // The real socket job replaces the fixture's fake, so each send opens a connection to the
        // FakeServer.
        services_.new_send_job = NewSocketSendJob;
        // Stands in for the question box: the window gets answer_ back, which is false (decline)
        // unless a test sets it.
        services_.ask_send_to_others = [this](QWidget*, const QString& question) {
            questions_ << question;
            return answer_;
        };
    }

    // A plain message to the recipients, on the given port.
    void Fill(int port, const QString& to) {
        // Window() builds the window on first use, so services_ set in the constructor are already
        // in place.
        ComposeWindow& w = Window();
        FindControl<QLineEdit>(w, "host_edit")->setText("127.0.0.1");
        FindControl<QLineEdit>(w, "port_edit")->setText(QString::number(port));
        FindControl<QLineEdit>(w, "helo_name_edit")->setText("client.test");
        FindControl<QLineEdit>(w, "from_edit")->setText("ann@example.com");
        FindControl<HistoryComboBox>(w, "to_box")->setEditText(to);
        FindControl<QLineEdit>(w, "subject_edit")->setText("Minutes");
        FindControl<QPlainTextEdit>(w, "body_edit")->setPlainText("Hello");
    }

    // Clicks "Send" and waits until no send runs, a second one included.
    void Send() {
        FindControl<QPushButton>(*window_, "send_button")->click();
        ASSERT_TRUE(WaitForSend());
    }

    // A connection's script up to the envelope: greeting, EHLO, RSET, MAIL.
    static FakeServer& Greet(FakeServer& server) {
        // ReadLine takes the client's greeting line whatever it says; RSET must come before MAIL.
        return server.Send("220 fake")
            .ReadLine()
            .Send("250 ok")
            .Expect("RSET")
            .Send("250 ok")
            .ExpectPrefix("MAIL FROM:<ann@example.com>")
            .Send("250 ok");
    }

    // bob is taken, nobody refused.
    static FakeServer& BobTakenNobodyRefused(FakeServer& server) {
        // The script stops after the refusal, and the caller adds the rest: QUIT for the first,
        // all-or-nothing send, or DATA for a send that allows refusals.
        return Greet(server)
            .Expect("RCPT TO:<bob@example.org>")
            .Send("250 ok")
            .Expect("RCPT TO:<nobody@example.org>")
            .Send(kRefusal);
    }

    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        const std::string text = ReadTextFile(log_);
        // Each pass takes the text from pos up to the next newline; a last line with no newline is
        // not returned.
        for (std::size_t pos = 0, end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1)
            lines.push_back(text.substr(pos, end - pos));
        return lines;
    }

    StatusPanel& Panel() { return *FindControl<StatusPanel>(*window_, "status_panel"); }
    QString TemporaryNote() { return FindControl<QStatusBar>(*window_, "status_bar")->currentMessage(); }

    QStringList questions_;
    bool answer_ = false;
    std::string log_ = dir_.Path("delivery.log");
};

// "%b %d %H:%M:%S" and the fields up to the Message-ID, which is new each time.
const std::string kLogHead =
    R"(\w{3} \d\d \d\d:\d\d:\d\d host=127\.0\.0\.1 tls=off auth=off from=ann@example\.com )"
    R"(recipients=bob@example\.org,nobody@example\.org )";

TEST_F(WindowDelivery, SendToTheOthersDeliversOnceToTheTakenAndLogsBothSends) {
    WriteAccounts("default = home\n[account home]\nhost = ignored.example\nlogfile = " + log_ + "\n");
    FakeServer server;
    // All or nothing: nothing goes out.
    BobTakenNobodyRefused(server).Expect("QUIT").Send("221 bye");
    // The second send allows the refusal.
    server.NextConnection();
    BobTakenNobodyRefused(server)
        .Expect("DATA")
        .Send("354 go on")
        .ReadData()
        .Send("250 2.0.0 Ok: queued as 4XyZ")
        .Expect("QUIT")
        .Send("221 bye");
    server.Start();
    // Accepting the offer makes the window send again, this time to bob alone.
    answer_ = true;
    Fill(server.Port(), "bob@example.org, nobody@example.org");
    // Send waits until no send runs, so it covers both the refused send and the resend.
    Send();
    server.Wait();

    // The question gives the count refused out of the total and quotes each refusal.
    EXPECT_EQ(questions_, QStringList{"The server refused 1 of 2 recipients, so the message was not sent:\n"
                                      "nobody@example.org: 550 5.1.1 No such user\n\n"
                                      "Send it to the other one?"});
    EXPECT_EQ(server.Connections(), 2u);
    // The first connection quit before DATA, so nothing reached the server twice.
    EXPECT_TRUE(server.Data(0).empty());
    ASSERT_EQ(server.Data(1).size(), 1u);
    // The body follows the blank line that ends the headers.
    EXPECT_NE(server.Data(1)[0].find("\r\n\r\nHello"), std::string::npos);
    EXPECT_TRUE(server.Errors().empty());
    EXPECT_EQ(Panel().Text(), kNow + " : Message Sent to 1 of 2");
    EXPECT_EQ(Panel().toolTip(), kNow +
                                     " : Message Sent to 1 of 2\n"
                                     "not delivered to nobody@example.org: 550 5.1.1 No such user");
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();

    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 2u) << ReadTextFile(log_);
    // The refused send logs smtpstatus 550 with an error message; the delivered send logs mailsize
    // and the queue reply with exitcode EX_OK.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(kLogHead + R"(msgid=<[^ ]+> smtpstatus=550 )"
                                                                 R"(smtpmsg='550 5\.1\.1 No such user' )"
                                                                 R"(errormsg='[^']+' exitcode=EX_\w+)")))
        << lines[0];
    EXPECT_TRUE(
        std::regex_match(lines[1], std::regex(kLogHead + R"(mailsize=\d+ msgid=<[^ ]+> smtpstatus=250 )"
                                                         R"(smtpmsg='250 2\.0\.0 Ok: queued as 4XyZ' )"
                                                         R"(exitcode=EX_OK)")))
        << lines[1];
}

// answer_ stays false, so the one question is declined.
TEST_F(WindowDelivery, CancelLeavesTheFailureAndNoOfferWhenNoOneWasTaken) {
    FakeServer server;
    BobTakenNobodyRefused(server).Expect("QUIT").Send("221 bye");
    // Every recipient refused: there are no others to send to.
    server.NextConnection();
    // The second connection refuses the only recipient; with nobody taken, no question may be
    // asked.
    Greet(server).Expect("RCPT TO:<nobody@example.org>").Send(kRefusal).Expect("QUIT").Send("221 bye");
    server.Start();
    Fill(server.Port(), "bob@example.org, nobody@example.org");
    Send();
    // The offer after the first send was asked once and declined.
    EXPECT_EQ(questions_.size(), 1);
    // The failure stays as it was: nothing was delivered.
    EXPECT_EQ(Panel().Text(), kNow + " : 5.1.1 No such user (recipient nobody@example.org)");
    EXPECT_FALSE(Panel().toolTip().contains("not delivered")) << Panel().toolTip().toStdString();

    // Only the refused address is left, so every recipient of this send is refused.
    FindControl<HistoryComboBox>(*window_, "to_box")->setEditText("nobody@example.org");
    Send();
    server.Wait();
    EXPECT_EQ(questions_.size(), 1) << "no question without a recipient taken";
    EXPECT_EQ(server.Connections(), 2u);
    EXPECT_TRUE(server.Data(0).empty());
    EXPECT_TRUE(server.Data(1).empty());
    EXPECT_TRUE(server.Errors().empty());
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
}

// The real question box: Cancel is its default and Escape answers Cancel.
TEST_F(WindowDelivery, QuestionBoxDefaultsToCancelAndEscapeCancels) {
    services_.ask_send_to_others = nullptr;
    FakeServer server;
    BobTakenNobodyRefused(server).Expect("QUIT").Send("221 bye");
    server.Start();
    Fill(server.Port(), "bob@example.org, nobody@example.org");
    BoxAnswer answer;
    // With no caption to press, BoxAnswer answers with Escape.
    answer.Expect(std::nullopt);
    Send();
    server.Wait();
    const QStringList& seen = answer.seen;
    // Six entries: the title, the text, the default and Escape captions, then the box's two
    // buttons.
    ASSERT_EQ(seen.size(), 6) << seen.join('|').toStdString();
    EXPECT_EQ(seen[0], "SMTP Client");
    EXPECT_TRUE(seen[1].startsWith("The server refused 1 of 2 recipients")) << seen[1].toStdString();
    // The default and Escape captions are both Cancel, so Enter and Escape both decline.
    EXPECT_EQ(seen[2], "Cancel");
    EXPECT_EQ(seen[3], "Cancel");
    EXPECT_TRUE(seen.contains("Send to the others"));
    // Declining opens no second connection.
    EXPECT_EQ(server.Connections(), 1u);
    EXPECT_TRUE(server.Data(0).empty());
    EXPECT_FALSE(window_->Sending());
}

TEST_F(WindowDelivery, UnwritableLogGivesOneNoteAndTheSendSucceeds) {
    // The folder is never made, so opening the log fails.
    const std::string unwritable = dir_.Path("no-such-folder/delivery.log");
    WriteAccounts("default = home\n[account home]\nlogfile = " + unwritable + "\n");
    FakeServer server;
    Greet(server)
        .Expect("RCPT TO:<bob@example.org>")
        .Send("250 ok")
        .Expect("DATA")
        .Send("354 go on")
        .ReadData()
        .Send("250 ok")
        .Expect("QUIT")
        .Send("221 bye");
    server.Start();
    Fill(server.Port(), "bob@example.org");
    Send();
    server.Wait();
    EXPECT_EQ(Panel().Text(), kNow + " : Message Sent!");
    // The failure goes to the temporary status-bar note, while the panel still reports success.
    EXPECT_EQ(TemporaryNote().toStdString(), "cannot write the log " + unwritable +
                                                 ": No such file or directory; the mail is sent regardless");
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
    EXPECT_EQ(server.Data(0).size(), 1u);
}

// An accounts file the window cannot use writes no log and says why, in a
// note; one without a log, or none at all, says nothing.
TEST_F(WindowDelivery, AccountsFileWithoutAUsableLogWritesNothing) {
    // Put back to the fake job, so these sends need no server; the default body reports success.
    services_.new_send_job = [this]() -> std::unique_ptr<SendJob> {
        return std::make_unique<FakeSendJob>(jobs_, send_body_);
    };
    const std::string file = config_dir_ + "/smtpclt/accounts.conf";
    struct Case {
        std::string accounts;  // empty: no file
        std::string note;
    } cases[] = {
        {"", ""},
        {"[account home]\nlogfile = " + log_ + "\n", ""},
        {"default = home\n[account home]\nhost = h\npassword_command = pass mail\n", ""},
        {"default = home\n[account home]\nsyslog = maybe\n",
         file + ":3: syslog: 'maybe' is not one of on, off; no log is written"},
        {"default = home\n[account home]\nlogfile " + log_ + "\n",
         file + ":3: expected 'name = value' or '[account NAME]'; no log is written"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(file);
        if (!c.accounts.empty()) WriteAccounts(c.accounts);
        // The window is made only once, so the note changing from case to case shows that the
        // accounts file is read again at each send.
        FindControl<QPushButton>(Window(), "send_button")->click();
        ASSERT_TRUE(WaitForSend());
        EXPECT_EQ(TemporaryNote().toStdString(), c.note) << c.accounts;
        EXPECT_EQ(Panel().Text(), kNow + " : Message Sent!");
    }
    // No case creates the log, not even the one that names log_ without choosing its account.
    EXPECT_FALSE(std::filesystem::exists(log_));
    EXPECT_TRUE(errors_.isEmpty());
}

// The "." went out and no reply came: the message may have arrived, so the
// status says so in full and nothing is sent again, nor offered.
TEST_F(WindowDelivery, UnansweredEndOfDataIsShownAndNeverSentAgain) {
    WriteAccounts("default = home\n[account home]\nlogfile = " + log_ + "\n");
    FakeServer server;
    Greet(server)
        .Expect("RCPT TO:<bob@example.org>")
        .Send("250 ok")
        .Expect("DATA")
        .Send("354 go on")
        .ReadData()
        .Close();
    server.Start();
    Fill(server.Port(), "bob@example.org");
    Send();
    server.Wait();
    QTest::qWait(200);
    const QString status = kNow +
                           " : No reply came to the end of the data, so the message may have been "
                           "delivered and is not sent again: Connection Closed Gracefully.";
    EXPECT_EQ(Panel().Text(), status);
    // The tooltip starts with the full status and may add more after it.
    EXPECT_EQ(Panel().toolTip().left(status.size()), status);
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
    EXPECT_TRUE(questions_.isEmpty());
    EXPECT_FALSE(window_->Sending());
    // A single connection: the message was not sent again.
    EXPECT_EQ(server.Connections(), 1u);
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    // The log line records the same reason in its errormsg field.
    EXPECT_NE(lines[0].find("errormsg='No reply came to the end of the data"), std::string::npos) << lines[0];
}

}  // namespace

}  // namespace smtpclt::app
