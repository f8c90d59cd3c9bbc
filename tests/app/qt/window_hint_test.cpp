// The window's hints: a failure with a usual remedy adds one "hint: ..." line
// to the status tooltip, in the window's words; the status line itself stays.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <functional>

#include "app/SocketSendJob.h"
#include "app/qt/HistoryComboBox.h"
#include "app/qt/StatusPanel.h"
#include "app/qt/support/WindowFixture.h"
#include "common/FakeServer.h"

namespace smtpclt::app {

using test::FakeServer;

namespace {

// Every status text the tests expect begins with this prefix and " : ".
const QString kNow = "09/03/2024 14:05:07";

class WindowHint : public WindowFixture {
protected:
    // Installs real socket jobs, so each FakeServer script sees the actual SMTP dialogue.
    WindowHint() { services_.new_send_job = NewSocketSendJob; }

    // Sends a plain message with a login to the port and waits for the outcome.
    void SendTo(int port) {
        // A login is filled in as well, so the server's reply to AUTH can produce the first
        // failure.
        ComposeWindow& w = Window();
        FindControl<QLineEdit>(w, "host_edit")->setText("127.0.0.1");
        FindControl<QLineEdit>(w, "port_edit")->setText(QString::number(port));
        FindControl<QLineEdit>(w, "helo_name_edit")->setText("client.test");
        FindControl<QLineEdit>(w, "username_edit")->setText("joe");
        FindControl<QLineEdit>(w, "password_edit")->setText("pw");
        FindControl<QLineEdit>(w, "from_edit")->setText("ann@example.com");
        FindControl<HistoryComboBox>(w, "to_box")->setEditText("bob@example.org");
        FindControl<QLineEdit>(w, "subject_edit")->setText("Minutes");
        FindControl<QPlainTextEdit>(w, "body_edit")->setPlainText("Hello Bob");
        FindControl<QPushButton>(w, "send_button")->click();
        ASSERT_TRUE(WaitForSend());
    }
    StatusPanel* Panel() { return FindControl<StatusPanel>(*window_, "status_panel"); }
};

// Shared opening: the greeting, any EHLO line, a reply offering AUTH PLAIN, then the RSET the
// client sends before logging in.
FakeServer& Greet(FakeServer& s) {
    return s.Send("220 fake")
        .ReadLine()
        .Send("250-fake")
        .Send("250 AUTH PLAIN")
        .Expect("RSET")
        .Send("250 ok");
}

}  // namespace

TEST_F(WindowHint, FailureWithARemedyShowsTheHintInTheTooltipOnly) {
    struct Case {
        const char* what;
        std::function<void(FakeServer&)> script;
        QString status;
        QString hint;
    } cases[] = {
        {"535",
         [](FakeServer& s) {
             Greet(s).ExpectPrefix("AUTH PLAIN ").Send("535 5.7.8 Authentication failed").Expect("QUIT");
         },
         kNow + " : 5.7.8 Authentication failed",
         "hint: check the user name and password; some providers require an app password or OAuth."},
        {"530 STARTTLS",
         [](FakeServer& s) {
             // The wish for STARTTLS counts only from a server that offers it.
             s.Send("220 fake").ReadLine().Send("250-fake").Send("250-STARTTLS").Send("250 AUTH PLAIN");
             s.Expect("RSET").Send("250 ok").ExpectPrefix("AUTH PLAIN ").Send("235 ok");
             s.ExpectPrefix("MAIL FROM:")
                 .Send("530 5.7.0 Must issue a STARTTLS command first")
                 .Expect("QUIT");
         },
         kNow + " : 5.7.0 Must issue a STARTTLS command first",
         "hint: the server wants an encrypted connection first: choose STARTTLS under Security."},
    };
    // One window serves both cases, so each outcome must replace the one before it.
    for (const Case& c : cases) {
        FakeServer s;
        c.script(s);
        s.Start();
        SendTo(s.Port());
        s.Wait();
        // No script errors means the client followed the script to the end, QUIT included.
        EXPECT_TRUE(s.Errors().empty()) << c.what;
        EXPECT_EQ(Panel()->Text(), c.status) << c.what;
        EXPECT_EQ(Panel()->LineText(), c.status) << c.what;
        // The tooltip is the status, a newline, then the hint.
        EXPECT_EQ(Panel()->toolTip(), c.status + '\n' + c.hint) << c.what;
        EXPECT_FALSE(Panel()->LineText().contains("hint")) << c.what;
    }

    // The next outcome without a hint leaves none behind.
    FakeServer ok;
    Greet(ok).ExpectPrefix("AUTH PLAIN ").Send("235 ok").ExpectPrefix("MAIL FROM:").Send("250 ok");
    ok.ExpectPrefix("RCPT TO:").Send("250 ok").Expect("DATA").Send("354 go").ReadData().Send("250 ok");
    ok.Expect("QUIT");
    ok.Start();
    SendTo(ok.Port());
    ok.Wait();
    EXPECT_EQ(Panel()->Text(), kNow + " : Message Sent!");
    // After a success the tooltip equals the status, so the earlier hint is gone.
    EXPECT_EQ(Panel()->toolTip(), Panel()->Text());
    EXPECT_TRUE(errors_.isEmpty());
}

TEST(StatusPanelHint, TheHintFollowsTheTextInTheTooltip) {
    StatusPanel panel;
    // LineText folds the CR LF into one space for the one-line view, while Text and the tooltip
    // keep it.
    panel.SetText("a\r\nb", "hint: try this.");
    EXPECT_EQ(panel.Text(), "a\r\nb");
    EXPECT_EQ(panel.LineText(), "a b");
    EXPECT_EQ(panel.toolTip(), "a\r\nb\nhint: try this.");
    // SetText without a hint clears the previous one.
    panel.SetText("c");
    EXPECT_EQ(panel.toolTip(), "c");
}

}  // namespace smtpclt::app
