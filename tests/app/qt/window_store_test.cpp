/*
 * Tests the compose window's history of "to" texts as the window loads it from and saves it to a
 * registry-style text file. Each test writes the file with PrepareStore, opens the window with
 * Window(), sends through the send button, then compares the combo box items (Items) with the
 * values read back from the file (Stored). Window(), WaitForSend, jobs_, errors_ and registry_
 * come from WindowFixture. Most tests count the fixture's recorded jobs; one switches to
 * NewSocketSendJob so a real SMTP server receives the mail. The tests hold the history to nine
 * entries, newest first, saved as H0, H1, ... in list order.
 */
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <vector>

#include "app/SocketSendJob.h"
#include "app/qt/HistoryComboBox.h"
#include "app/qt/StatusPanel.h"
#include "app/qt/support/WindowFixture.h"
#include "common/RealSmtpServer.h"
#include "platform/RegFile.h"

namespace smtpclt::app {

using platform::ReadTextFile;
using platform::RegFile;
using platform::RegRoot;
using platform::WriteTextFile;
using test::RealSmtpServer;

namespace {

// The section header for the history key in the store's text format; tests append "name"="value"
// lines after it, each ended by CR LF.
const std::string kHistoryKey = "[HKEY_LOCAL_MACHINE\\software\\korvane\\smtpclient]\r\n";

class WindowStore : public WindowFixture {
protected:
    // Types the recipient into the history box, clicks send and fails if WaitForSend reports no
    // finished send; an ASSERT in a helper returns only from the helper, so the calling test runs
    // on.
    void Send(const QString& to) {
        ComposeWindow& w = Window();
        FindControl<HistoryComboBox>(w, "to_box")->setEditText(to);
        FindControl<QPushButton>(w, "send_button")->click();
        ASSERT_TRUE(WaitForSend());
    }

    // Looks the box up through window_ on each step, so it always reads the window that Window()
    // built last, in display order.
    QStringList Items() {
        QStringList items;
        for (int i = 0; i < FindControl<HistoryComboBox>(*window_, "to_box")->count(); ++i)
            items << FindControl<HistoryComboBox>(*window_, "to_box")->itemText(i);
        return items;
    }

    // The history's values in the store, "Hn=text" in stored order.
    QStringList Stored() {
        // Parses the file anew on every call, so it sees what the window last wrote.
        RegFile disk = RegFile::Parse(ReadTextFile(registry_), registry_);
        auto key = disk.Find(RegRoot::kLocalMachine, {"software", "korvane", "smtpclient"});
        QStringList out;
        // With no key at all the list is empty.
        if (!key) return out;
        // Each value is cut at its first NUL, so a terminator kept in the data is not compared;
        // "a@x" followed by NUL gives "H0=a@x".
        for (const auto& [name, v] : key->Values())
            out << QString::fromStdString(name + "=" + v.data.substr(0, v.data.find('\0')));
        return out;
    }

    // Builds count lines from H0="r0@x" up; StoredValues(2) gives H0="r0@x" and H1="r1@x".
    static std::string StoredValues(int count) {
        std::string values;
        for (int n = 0; n < count; ++n)
            values += "\"H" + std::to_string(n) + "\"=\"r" + std::to_string(n) + "@x\"\r\n";
        return values;
    }
};

// Ten sends r0@x..r9@x: r0@x falls off, leaving r9@x..r1@x, stored as H0=r9@x through H8=r1@x; the
// edit keeps the last text and all ten jobs ran.
TEST_F(WindowStore, TenSendsKeepTheLastNineNewestFirst) {
    for (int n = 0; n < 10; ++n) Send(QString("r%1@x").arg(n));
    QStringList expected, stored;
    for (int n = 9; n >= 1; --n) expected << QString("r%1@x").arg(n);
    for (int n = 0; n < 9; ++n) stored << QString("H%1=").arg(n) + expected[n];
    EXPECT_EQ(Items(), expected);
    EXPECT_EQ(Stored(), stored);
    EXPECT_EQ(FindControl<HistoryComboBox>(*window_, "to_box")->currentText(), "r9@x");
    EXPECT_EQ(jobs_->runs, 10);
}

// Sending a@x again moves it to the top without a second copy, while A@x, differing only in case,
// becomes a new entry.
TEST_F(WindowStore, RepeatedTextMovesUpAndLetterCaseCounts) {
    Send("a@x");
    Send("b@x");
    Send("c@x");
    Send("a@x");
    EXPECT_EQ(Items(), (QStringList{"a@x", "c@x", "b@x"}));
    Send("A@x");
    EXPECT_EQ(Items(), (QStringList{"A@x", "a@x", "c@x", "b@x"}));
    EXPECT_EQ(Stored(), (QStringList{"H0=A@x", "H1=a@x", "H2=c@x", "H3=b@x"}));
}

// Each case reopens the window over a store remembering one entry, types a prefix or case variant
// of it and ends with Return, Enter, Tab and Return, a click or a drop-down pick; the server must
// get the recipients typed, not the remembered entry.
TEST_F(WindowStore, TypedRecipientsAreSentAndStoredAsTyped) {
    RealSmtpServer server;
    services_.new_send_job = NewSocketSendJob;
    const std::string bob_and_carol = "bob@example.org, carol@example.net";
    const std::string old03 = "old03@example.com";
    struct Case {
        std::string remembered;
        QString typed;
        // Pressed in turn on the control that has the focus.
        std::vector<Qt::Key> keys;
        bool click_send;
        std::vector<std::string> recipients;
    };
    const Case cases[] = {
        {bob_and_carol, "bob@example.org", {Qt::Key_Return}, false, {"bob@example.org"}},
        {bob_and_carol, "bob@example.org", {}, true, {"bob@example.org"}},
        {old03, "Old03@example.com", {Qt::Key_Enter}, false, {"Old03@example.com"}},
        {old03, "Old03@example.com", {Qt::Key_Tab, Qt::Key_Return}, false, {"Old03@example.com"}},
        {old03, "Old03@example.com", {}, true, {"Old03@example.com"}},
        // The drop-down list still offers the history.
        {bob_and_carol, "", {Qt::Key_Down, Qt::Key_Return}, false, {"bob@example.org", "carol@example.net"}},
    };
    // One server serves every case and WaitForMessages waits for a running total, so the count
    // carries across cases.
    std::size_t sent = 0;
    for (const Case& c : cases) {
        const std::string what = c.typed.toStdString() + " over " + c.remembered;
        // Destroys the previous window before the store is rewritten, so the next Window() builds
        // a new one that loads the new history.
        window_.reset();
        PrepareStore(kHistoryKey + "\"H0\"=\"" + c.remembered + "\"\r\n");
        ComposeWindow& w = Window();
        FindControl<QLineEdit>(w, "host_edit")->setText("127.0.0.1");
        FindControl<QLineEdit>(w, "port_edit")->setText(QString::number(server.Port()));
        FindControl<QLineEdit>(w, "from_edit")->setText("ann@example.com");
        QLineEdit* to = FindControl<HistoryComboBox>(w, "to_box")->lineEdit();
        to->setFocus();
        QTest::keyClicks(to, c.typed);
        // Each key goes to whichever widget has focus at that moment, so after Tab the Return
        // lands on the next control.
        for (Qt::Key key : c.keys) QTest::keyClick(QApplication::focusWidget(), key);
        if (c.click_send) QTest::mouseClick(FindControl<QPushButton>(w, "send_button"), Qt::LeftButton);
        ASSERT_TRUE(WaitForSend()) << what;
        ASSERT_TRUE(server.WaitForMessages(++sent)) << what;
        EXPECT_EQ(server.Messages().at(sent - 1).rcpt_tos, c.recipients) << what;
        QStringList history;
        // The typed text goes on top; an empty one, as in the drop-down pick, leaves only the
        // remembered entry.
        if (!c.typed.isEmpty()) history << c.typed;
        history << QString::fromStdString(c.remembered);
        QStringList stored;
        for (int n = 0; n < history.size(); ++n) stored << QString("H%1=").arg(n) + history[n];
        EXPECT_EQ(Stored(), stored) << what;
        EXPECT_EQ(Items(), history) << what;
        EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
    }
}

// An empty recipient is not added, yet saving still rewrites the whole key from the list, so the
// unrelated "Other" value disappears.
TEST_F(WindowStore, EmptyToRewritesTheStoreFromTheUnchangedList) {
    PrepareStore(kHistoryKey + "\"H0\"=\"a@x\"\r\n\"H1\"=\"b@x\"\r\n\"Other\"=\"gone\"\r\n");
    Send("");
    EXPECT_EQ(Items(), (QStringList{"a@x", "b@x"}));
    EXPECT_EQ(Stored(), (QStringList{"H0=a@x", "H1=b@x"}));
    // The send still runs; its field is empty.
    ASSERT_EQ(jobs_->fields.size(), 1u);
    EXPECT_EQ(jobs_->fields[0].to, "");
}

// Values load H0, H1, ... until a name is missing: without H2, H3 is never read, and the edit text
// stays empty.
TEST_F(WindowStore, LoadingStopsAtTheFirstMissingValue) {
    PrepareStore(kHistoryKey + "\"H0\"=\"a@x\"\r\n\"H1\"=\"b@x\"\r\n\"H3\"=\"d@x\"\r\n");
    Window();
    EXPECT_EQ(Items(), (QStringList{"a@x", "b@x"}));
    EXPECT_TRUE(FindControl<HistoryComboBox>(*window_, "to_box")->currentText().isEmpty());
    EXPECT_TRUE(errors_.isEmpty());
}

// Only H0..H8 of twelve load; new@x then pushes r8@x out, so the save leaves nine values ending at
// H8=r7@x.
TEST_F(WindowStore, TwelveStoredValuesLoadNineAndTheNextSaveKeepsNine) {
    PrepareStore(kHistoryKey + StoredValues(12));
    Window();
    EXPECT_EQ(Items().size(), 9);
    EXPECT_EQ(Items().front(), "r0@x");
    EXPECT_EQ(Items().back(), "r8@x");
    Send("new@x");
    EXPECT_EQ(Stored().size(), 9);
    EXPECT_EQ(Stored().front(), "H0=new@x");
    EXPECT_EQ(Stored().back(), "H8=r7@x");
}

// The dword where a string is expected gives one error box naming H1 and stops loading after a@x;
// the window still shows, and the profile section never fills from_edit.
TEST_F(WindowStore, ValueOfTheWrongTypeShowsAnErrorBoxAndTheWindowStillOpens) {
    // A profile that would fill the sender boxes: the rest of the show is skipped.
    PrepareStore(kHistoryKey +
                 "\"H0\"=\"a@x\"\r\n\"H1\"=dword:00000001\r\n"
                 "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows "
                 "Messaging Subsystem\\Profiles]\r\n\"DefaultProfile\"=\"Mail\"\r\n");
    ComposeWindow& w = Window();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(errors_, QStringList{"Invalid data type for 'H1'"});
    EXPECT_EQ(Items(), QStringList{"a@x"});
    EXPECT_TRUE(FindControl<QLineEdit>(w, "from_edit")->text().isEmpty());
}

// The first send writes the store; cutting it six characters past the start of "H0" leaves
// `"H0"="` with its value unclosed.
TEST_F(WindowStore, StoreThatCannotBeReadStopsTheSendWithAnErrorBox) {
    Send("a@x");
    FindControl<StatusPanel>(*window_, "status_panel")->SetText("last outcome");
    // Cut by hand in the middle of a line: never overwritten, always reported.
    std::string content = ReadTextFile(registry_);
    content.resize(content.find("\"H0\"") + 6);
    WriteTextFile(registry_, content);

    FindControl<HistoryComboBox>(*window_, "to_box")->setEditText("b@x");
    FindControl<QPushButton>(*window_, "send_button")->click();
    // The second send must show one error box that names the file's path.
    ASSERT_EQ(errors_.size(), 1);
    EXPECT_TRUE(errors_[0].contains(QString::fromStdString(registry_))) << errors_[0].toStdString();
    // No job runs for it, the window leaves the sending state, the button works again, the status
    // keeps its text and the cut file is left byte for byte.
    EXPECT_EQ(jobs_->runs, 1) << "no send after a registry failure";
    EXPECT_FALSE(window_->Sending());
    EXPECT_TRUE(FindControl<QPushButton>(*window_, "send_button")->isEnabled());
    EXPECT_EQ(FindControl<StatusPanel>(*window_, "status_panel")->Text(), "last outcome");
    EXPECT_EQ(ReadTextFile(registry_), content);
}

// The values PrepareMailProfile writes appear in the host, from and from-name edits with no error
// box.
TEST_F(WindowStore, ShowingTheWindowFillsTheSenderFromTheMailProfile) {
    PrepareMailProfile();
    ComposeWindow& w = Window();
    EXPECT_TRUE(errors_.isEmpty());
    EXPECT_EQ(FindControl<QLineEdit>(w, "host_edit")->text(), "smtp.x");
    EXPECT_EQ(FindControl<QLineEdit>(w, "from_edit")->text(), "ann@x");
    EXPECT_EQ(FindControl<QLineEdit>(w, "from_name_edit")->text(), "Ann");
}

// With no profile in the store, the three sender edits stay empty and no error is shown.
TEST_F(WindowStore, WithoutAProfileTheSenderBoxesStayEmpty) {
    ComposeWindow& w = Window();
    EXPECT_TRUE(errors_.isEmpty());
    EXPECT_TRUE(FindControl<QLineEdit>(w, "host_edit")->text().isEmpty());
    EXPECT_TRUE(FindControl<QLineEdit>(w, "from_edit")->text().isEmpty());
    EXPECT_TRUE(FindControl<QLineEdit>(w, "from_name_edit")->text().isEmpty());
}

}  // namespace

}  // namespace smtpclt::app
