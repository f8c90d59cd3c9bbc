/*
 * Checks the compose window's send path against a fake send job: how the status time is written in
 * each locale, how the boxes become a SendRequest, and what the status panel, the status bar and
 * the error box show for each kind of outcome. Each test fills controls found by their object
 * names, clicks send_button and waits with WaitForSend. It then reads what the job recorded in
 * jobs_ (its requests and its run and abort counts), the messages collected in errors_, and the
 * panel's text. send_body_ decides what the fake job returns, and FakeSendJob::Gate and Release
 * hold a running send open for as long as a test needs it.
 */
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <chrono>
#include <optional>
#include <string>

#include "app/qt/HistoryComboBox.h"
#include "app/qt/StatusPanel.h"
#include "app/qt/StatusTimeText.h"
#include "app/qt/support/WindowFixture.h"

namespace smtpclt::app {

namespace {

using WindowSend = WindowFixture;

// The short date and the long time are joined by a blank. In the US locale 14:05:07 becomes a
// 12-hour time with PM. Only an exact midnight drops the time: one millisecond later shows
// 00:00:00.
TEST(StatusTimeText, ShortDateBlankLongTimeWithoutZoneAndNoTimeAtMidnight) {
    const QDateTime afternoon(QDate(2024, 3, 9), QTime(14, 5, 7));
    const QDateTime midnight(QDate(2024, 3, 9), QTime(0, 0));
    const QLocale gb(QLocale::English, QLocale::UnitedKingdom);
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    EXPECT_EQ(StatusTimeText(afternoon, gb), "09/03/2024 14:05:07");
    EXPECT_EQ(StatusTimeText(afternoon, us), "3/9/24 2:05:07 PM");
    EXPECT_EQ(StatusTimeText(afternoon, de), "09.03.24 14:05:07");
    EXPECT_EQ(StatusTimeText(midnight, gb), "09/03/2024");
    EXPECT_EQ(StatusTimeText(midnight.addMSecs(1), gb), "09/03/2024 00:00:00");
}

TEST_F(WindowSend, FieldsReachTheSendAsUtf8WithCrLfLineBreaks) {
    ComposeWindow& w = Window();
    FindControl<QLineEdit>(w, "host_edit")->setText("mail.example.com");
    FindControl<QLineEdit>(w, "port_edit")->setText("2525");
    FindControl<QLineEdit>(w, "username_edit")->setText("user");
    FindControl<QLineEdit>(w, "password_edit")->setText("pw");
    FindControl<QLineEdit>(w, "helo_name_edit")->setText("helo");
    FindControl<QLineEdit>(w, "from_edit")->setText("j\u00f6rg@example.com");
    FindControl<QLineEdit>(w, "from_name_edit")->setText("J\u00f6rg \u20ac");
    FindControl<QLineEdit>(w, "reply_to_edit")->setText("r@example.com");
    FindControl<HistoryComboBox>(w, "to_box")->setEditText("a@example.com, b@example.com");
    FindControl<QLineEdit>(w, "subject_edit")->setText("Gr\u00fc\u00dfe");
    FindControl<QLineEdit>(w, "file_edit")->setText("/tmp/f.bin");
    FindControl<QRadioButton>(w, "html_radio")->setChecked(true);
    FindControl<QPlainTextEdit>(w, "body_edit")->setPlainText("line one\n.\nline three");
    FindControl<QPushButton>(w, "send_button")->click();
    ASSERT_TRUE(WaitForSend());
    ASSERT_EQ(jobs_->fields.size(), 1u);
    const SendRequest& f = jobs_->fields[0];
    EXPECT_EQ(f.host, "mail.example.com");
    EXPECT_EQ(f.port, 2525);
    EXPECT_EQ(f.username, "user");
    EXPECT_EQ(f.password, "pw");
    EXPECT_EQ(f.helo_name, "helo");
    EXPECT_EQ(f.from, "j\xc3\xb6rg@example.com");
    EXPECT_EQ(f.from_name, "J\xc3\xb6rg \xe2\x82\xac");
    EXPECT_EQ(f.reply_to, "r@example.com");
    EXPECT_EQ(f.to, "a@example.com, b@example.com");
    // The literal is split so that the hex escape \x9f cannot swallow the following 'e', which is
    // itself a hex digit.
    EXPECT_EQ(f.subject,
              "Gr\xc3\xbc\xc3\x9f"
              "e");
    // A single path with no ";" gives an attachment list with exactly one entry.
    EXPECT_EQ(f.attachments, std::vector<std::string>{"/tmp/f.bin"});
    EXPECT_EQ(f.connect_timeout, std::chrono::milliseconds(300));
    EXPECT_TRUE(f.html);
    // A line holding only a dot reaches the request unchanged; only its line breaks change.
    EXPECT_EQ(f.body, "line one\r\n.\r\nline three");
}

// n counts the job's runs: the first run returns a connection error whose text holds a CRLF, and
// the second returns a success.
TEST_F(WindowSend, StatusShowsDateTimeAndTheOutcomeOnOneLine) {
    int n = 0;
    send_body_ = [&n](const SendRequest&, const StatusTimeSource& time, SendProgress&) {
        if (n++ == 0) return JobResult(time() + " : Socket Error # 111\r\nConnection refused.");
        return JobResult(time() + " : Message Sent!");
    };
    ComposeWindow& w = Window();
    FindControl<QPushButton>(w, "send_button")->click();
    ASSERT_TRUE(WaitForSend());
    EXPECT_EQ(FindControl<StatusPanel>(w, "status_panel")->Text(),
              "09/03/2024 14:05:07 : Socket Error # 111\r\nConnection refused.");
    // LineText turns the CRLF into a single space, while the tooltip keeps the full Text, so the
    // label shown in the bar never holds a line break.
    EXPECT_EQ(FindControl<StatusPanel>(w, "status_panel")->LineText(),
              "09/03/2024 14:05:07 : Socket Error # 111 Connection refused.");
    EXPECT_EQ(FindControl<StatusPanel>(w, "status_panel")->toolTip(),
              FindControl<StatusPanel>(w, "status_panel")->Text());
    EXPECT_FALSE(FindControl<StatusPanel>(w, "status_panel")->text().contains('\n'));
    FindControl<QPushButton>(w, "send_button")->click();
    ASSERT_TRUE(WaitForSend());
    EXPECT_EQ(FindControl<StatusPanel>(w, "status_panel")->Text(), "09/03/2024 14:05:07 : Message Sent!");
    EXPECT_TRUE(errors_.isEmpty());
}

// A JobResult without an outcome but with an error goes only to the error box. The panel keeps its
// earlier text and Send becomes usable again.
TEST_F(WindowSend, ErrorBeforeTheGuardedPartGoesToTheErrorBoxAndLeavesTheStatus) {
    send_body_ = [](const SendRequest&, const StatusTimeSource&, SendProgress&) {
        return JobResult(std::nullopt, "Invalid e-mail address.");
    };
    ComposeWindow& w = Window();
    FindControl<StatusPanel>(w, "status_panel")->SetText("earlier outcome");
    FindControl<HistoryComboBox>(w, "to_box")->setEditText("bad<");
    FindControl<QPushButton>(w, "send_button")->click();
    ASSERT_TRUE(WaitForSend());
    EXPECT_EQ(errors_, QStringList{"Invalid e-mail address."});
    EXPECT_EQ(FindControl<StatusPanel>(w, "status_panel")->Text(), "earlier outcome");
    EXPECT_TRUE(FindControl<QPushButton>(w, "send_button")->isEnabled());
    // The history was saved before.
    EXPECT_EQ(FindControl<HistoryComboBox>(w, "to_box")->itemText(0), "bad<");
}

// A result can carry both: the outcome goes to the panel, and the error that follows it goes to
// the error box.
TEST_F(WindowSend, ErrorOfTheCloseFollowsTheOutcome) {
    send_body_ = [](const SendRequest&, const StatusTimeSource& time, SendProgress&) {
        return JobResult(time() + " : Message Sent!", "Socket Error # 32\r\nBroken pipe.");
    };
    ComposeWindow& w = Window();
    FindControl<QPushButton>(w, "send_button")->click();
    ASSERT_TRUE(WaitForSend());
    EXPECT_EQ(FindControl<StatusPanel>(w, "status_panel")->Text(), "09/03/2024 14:05:07 : Message Sent!");
    EXPECT_EQ(errors_, QStringList{"Socket Error # 32\r\nBroken pipe."});
}

// The job reports 3 MiB of 4 MiB, which is 3/4 or 75%, and then blocks in Gate until Release, so
// the window can be checked while the send is still running.
TEST_F(WindowSend, WindowStaysResponsiveAndSendIsDisabledWhileAMessageGoesOut) {
    send_body_ = [this](const SendRequest&, const StatusTimeSource& time, SendProgress& progress) {
        progress.Report(3 * 1024 * 1024, 4 * 1024 * 1024);
        FakeSendJob::Gate(*jobs_);
        return JobResult(time() + " : Message Sent!");
    };
    ComposeWindow& w = Window();
    FindControl<StatusPanel>(w, "status_panel")->SetText("earlier outcome");
    FindControl<QPushButton>(w, "send_button")->click();
    EXPECT_TRUE(w.Sending());
    EXPECT_FALSE(FindControl<QPushButton>(w, "send_button")->isEnabled());
    // Enter and a second click start nothing while one send runs.
    FindControl<QLineEdit>(w, "subject_edit")->setFocus();
    // Return in the subject box and a second click both come while the first send runs; the single
    // run counted at the end shows that neither of them started a send.
    QTest::keyClick(FindControl<QLineEdit>(w, "subject_edit"), Qt::Key_Return);
    FindControl<QPushButton>(w, "send_button")->click();
    // The window still takes input.
    QTest::keyClicks(FindControl<QLineEdit>(w, "subject_edit"), "typed meanwhile");
    EXPECT_EQ(FindControl<QLineEdit>(w, "subject_edit")->text(), "typed meanwhile");
    // After a moment the progress shows over the panel, which keeps its text.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !FindControl<QStatusBar>(w, "status_bar")->currentMessage().isEmpty(); }, 5000));
    // The progress appears as the status bar's temporary message, not in the panel, which keeps
    // the earlier outcome until the job ends.
    EXPECT_EQ(FindControl<QStatusBar>(w, "status_bar")->currentMessage(), "Sending... 3.0 MiB (75%)");
    EXPECT_EQ(FindControl<StatusPanel>(w, "status_panel")->Text(), "earlier outcome");

    // Release lets Gate return, the job ends, the temporary message is cleared and the outcome
    // replaces the panel text.
    FakeSendJob::Release(*jobs_);
    ASSERT_TRUE(WaitForSend());
    EXPECT_EQ(jobs_->runs, 1);
    EXPECT_TRUE(FindControl<QPushButton>(w, "send_button")->isEnabled());
    EXPECT_TRUE(FindControl<QStatusBar>(w, "status_bar")->currentMessage().isEmpty());
    EXPECT_EQ(FindControl<StatusPanel>(w, "status_panel")->Text(), "09/03/2024 14:05:07 : Message Sent!");
}

// Gate returns false when the job is aborted instead of released, so the job would then return an
// "aborted" outcome.
TEST_F(WindowSend, ClosingDuringASendAbortsItAndDropsItsOutcome) {
    send_body_ = [this](const SendRequest&, const StatusTimeSource& time, SendProgress&) {
        bool released = FakeSendJob::Gate(*jobs_);
        return JobResult(time() + (released ? " : Message Sent!" : " : aborted"));
    };
    ComposeWindow& w = Window();
    FindControl<QPushButton>(w, "send_button")->click();
    // Waiting for running makes sure the close meets a job that has really started.
    ASSERT_TRUE(QTest::qWaitFor([&] { return jobs_->running.load(); }, 5000));
    // close() returns only after the abort and once the job has stopped, as the checks right after
    // it show.
    EXPECT_TRUE(w.close());
    EXPECT_EQ(jobs_->aborts, 1);
    EXPECT_FALSE(jobs_->running);
    EXPECT_FALSE(w.Sending());
    EXPECT_FALSE(w.isVisible());
    // This wait gives any queued result time to arrive; the panel staying empty shows that the
    // outcome of an aborted send is dropped.
    QTest::qWait(50);
    EXPECT_TRUE(FindControl<StatusPanel>(w, "status_panel")->Text().isEmpty());
    EXPECT_TRUE(errors_.isEmpty());
}

// The server's text is part of the status: its escape sequences and CRs
// show as \xNN in the bar and the tooltip, never raw.
TEST_F(WindowSend, ServerTextShowsItsControlCharactersEscaped) {
    // The outcome holds an escape byte, a lone CR, a CRLF and a BEL.
    send_body_ = [](const SendRequest&, const StatusTimeSource& time, SendProgress&) {
        return JobResult(time() + " : 550 no\x1b[2J\rX\r\nsecond\x07");
    };
    ComposeWindow& w = Window();
    FindControl<QPushButton>(w, "send_button")->click();
    ASSERT_TRUE(WaitForSend());
    const StatusPanel* panel = FindControl<StatusPanel>(w, "status_panel");
    // In the line, each control byte is written as \x with upper-case hex, and the lone CR and the
    // CRLF each become one space. The tooltip keeps the CR and the CRLF but escapes the other two
    // bytes in the same way.
    EXPECT_EQ(panel->LineText(), "09/03/2024 14:05:07 : 550 no\\x1B[2J X second\\x07");
    EXPECT_EQ(panel->toolTip(), "09/03/2024 14:05:07 : 550 no\\x1B[2J\rX\r\nsecond\\x07");
}

// Each content type as the send reads it: the body box is the text, the
// HTML, or the HTML with the text made from it.
TEST_F(WindowSend, ContentTypeDecidesWhereTheBodyGoes) {
    // Each case gives a radio button's name, the expected html flag, and whether the body should
    // go to html_body with text_from_html set.
    struct Case {
        const char* radio;
        bool html;
        bool html_body;
    };
    const Case cases[] = {
        {"text_radio", false, false},
        {"html_radio", true, false},
        {"both_radio", false, true},
    };
    ComposeWindow& w = Window();
    FindControl<QPlainTextEdit>(w, "body_edit")->setPlainText("<p>one</p>\n<p>two</p>");
    // The expected body has CRLF line breaks, as the box's \n breaks become on the way to the
    // send.
    const std::string body = "<p>one</p>\r\n<p>two</p>";
    for (const Case& c : cases) {
        // Each send adds a request to fields, so back() is always this case's request.
        FindControl<QRadioButton>(w, c.radio)->click();
        FindControl<QPushButton>(w, "send_button")->click();
        ASSERT_TRUE(WaitForSend());
        ASSERT_FALSE(jobs_->fields.empty());
        const SendRequest& f = jobs_->fields.back();
        EXPECT_EQ(f.html, c.html) << c.radio;
        EXPECT_EQ(f.text_from_html, c.html_body) << c.radio;
        // For both_radio the plain body stays empty and the HTML goes to html_body; for the other
        // two only body is set.
        EXPECT_EQ(f.body, c.html_body ? "" : body) << c.radio;
        EXPECT_EQ(f.html_body, c.html_body ? std::optional<std::string>(body) : std::nullopt) << c.radio;
    }
    EXPECT_EQ(jobs_->runs, 3);
}

// A port no socket can take is refused in the status bar; nothing is sent.
TEST_F(WindowSend, PortAbove65535IsRefusedWithoutASend) {
    // A refused port is caught before any job starts, so Sending() is already false right after
    // the click and there is no send to wait for.
    ComposeWindow& w = Window();
    FindControl<QLineEdit>(w, "port_edit")->setText("70000");
    FindControl<QPushButton>(w, "send_button")->click();
    EXPECT_FALSE(w.Sending());
    EXPECT_EQ(jobs_->runs, 0);
    EXPECT_EQ(FindControl<StatusPanel>(w, "status_panel")->Text(),
              "09/03/2024 14:05:07 : The port 70000 is not between 1 and 65535.");
    EXPECT_TRUE(FindControl<QPushButton>(w, "send_button")->isEnabled());
    // 65535, the top of the allowed range, is accepted and sent.
    FindControl<QLineEdit>(w, "port_edit")->setText("65535");
    FindControl<QPushButton>(w, "send_button")->click();
    ASSERT_TRUE(WaitForSend());
    EXPECT_EQ(jobs_->runs, 1);
}

}  // namespace

}  // namespace smtpclt::app
