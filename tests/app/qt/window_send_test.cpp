#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>

#include "app/qt/StatusTimeText.h"
#include "app/qt/HistoryComboBox.h"
#include "app/qt/StatusPanel.h"
#include "app/qt/support/WindowFixture.h"

namespace {

using WindowSend = WindowFixture;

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
    Tfrmsmtpclient& w = Window();
    w.txthost->setText("mail.example.com");
    w.txtport->setText("2525");
    w.txtusername->setText("user");
    w.txtpassword->setText("pw");
    w.txtHeloName->setText("helo");
    w.txtfrom->setText("j\u00f6rg@example.com");
    w.txtfromname->setText("J\u00f6rg \u20ac");
    w.txtreplyto->setText("r@example.com");
    w.txtto->setEditText("a@example.com, b@example.com");
    w.txtsubject->setText("Gr\u00fc\u00dfe");
    w.txtfile->setText("/tmp/f.bin");
    w.rbhtml->setChecked(true);
    w.txtbody->setPlainText("line one\n.\nline three");
    w.btnsend->click();
    ASSERT_TRUE(WaitForSend());
    ASSERT_EQ(jobs_->fields.size(), 1u);
    const TSendFields& f = jobs_->fields[0];
    EXPECT_EQ(f.host, "mail.example.com");
    EXPECT_EQ(f.port, "2525");
    EXPECT_EQ(f.username, "user");
    EXPECT_EQ(f.password, "pw");
    EXPECT_EQ(f.helo_name, "helo");
    EXPECT_EQ(f.from, "j\xc3\xb6rg@example.com");
    EXPECT_EQ(f.from_name, "J\xc3\xb6rg \xe2\x82\xac");
    EXPECT_EQ(f.reply_to, "r@example.com");
    EXPECT_EQ(f.to, "a@example.com, b@example.com");
    EXPECT_EQ(f.subject, "Gr\xc3\xbc\xc3\x9f" "e");
    EXPECT_EQ(f.attachments, std::vector<std::string>{"/tmp/f.bin"});
    EXPECT_EQ(f.connect_timeout, 300);
    EXPECT_TRUE(f.html);
    EXPECT_EQ(f.body, "line one\r\n.\r\nline three");
}

TEST_F(WindowSend, StatusShowsDateTimeAndTheOutcomeOnOneLine) {
    int n = 0;
    send_body_ = [&n](const TSendFields&, const TStatusTime& time, TSendProgress&) {
        if (n++ == 0) return TSendJobResult{time() + " : Socket Error # 111\r\nConnection refused.", {}};
        return TSendJobResult{time() + " : Message Sent!", {}};
    };
    Tfrmsmtpclient& w = Window();
    w.btnsend->click();
    ASSERT_TRUE(WaitForSend());
    EXPECT_EQ(w.StatusPanel->Text(), "09/03/2024 14:05:07 : Socket Error # 111\r\nConnection refused.");
    EXPECT_EQ(w.StatusPanel->LineText(), "09/03/2024 14:05:07 : Socket Error # 111 Connection refused.");
    EXPECT_EQ(w.StatusPanel->toolTip(), w.StatusPanel->Text());
    EXPECT_FALSE(w.StatusPanel->text().contains('\n'));
    w.btnsend->click();
    ASSERT_TRUE(WaitForSend());
    EXPECT_EQ(w.StatusPanel->Text(), "09/03/2024 14:05:07 : Message Sent!");
    EXPECT_TRUE(errors_.isEmpty());
}

TEST_F(WindowSend, ErrorBeforeTheGuardedPartGoesToTheErrorBoxAndLeavesTheStatus) {
    send_body_ = [](const TSendFields&, const TStatusTime&, TSendProgress&) {
        return TSendJobResult{std::nullopt, "Invalid e-mail address."};
    };
    Tfrmsmtpclient& w = Window();
    w.StatusPanel->SetText("earlier outcome");
    w.txtto->setEditText("bad<");
    w.btnsend->click();
    ASSERT_TRUE(WaitForSend());
    EXPECT_EQ(errors_, QStringList{"Invalid e-mail address."});
    EXPECT_EQ(w.StatusPanel->Text(), "earlier outcome");
    EXPECT_TRUE(w.btnsend->isEnabled());
    // The history was saved before.
    EXPECT_EQ(w.txtto->itemText(0), "bad<");
}

TEST_F(WindowSend, ErrorOfTheCloseFollowsTheOutcome) {
    send_body_ = [](const TSendFields&, const TStatusTime& time, TSendProgress&) {
        return TSendJobResult{time() + " : Message Sent!", "Socket Error # 32\r\nBroken pipe."};
    };
    Tfrmsmtpclient& w = Window();
    w.btnsend->click();
    ASSERT_TRUE(WaitForSend());
    EXPECT_EQ(w.StatusPanel->Text(), "09/03/2024 14:05:07 : Message Sent!");
    EXPECT_EQ(errors_, QStringList{"Socket Error # 32\r\nBroken pipe."});
}

TEST_F(WindowSend, WindowStaysResponsiveAndSendIsDisabledWhileAMessageGoesOut) {
    send_body_ = [this](const TSendFields&, const TStatusTime& time, TSendProgress& progress) {
        progress.Report(3 * 1024 * 1024, 4 * 1024 * 1024);
        FakeSendJob::Gate(*jobs_);
        return TSendJobResult{time() + " : Message Sent!", {}};
    };
    Tfrmsmtpclient& w = Window();
    w.StatusPanel->SetText("earlier outcome");
    w.btnsend->click();
    EXPECT_TRUE(w.Sending());
    EXPECT_FALSE(w.btnsend->isEnabled());
    // Enter and a second click start nothing while one send runs.
    w.txtsubject->setFocus();
    QTest::keyClick(w.txtsubject, Qt::Key_Return);
    w.btnsend->click();
    // The window still takes input.
    QTest::keyClicks(w.txtsubject, "typed meanwhile");
    EXPECT_EQ(w.txtsubject->text(), "typed meanwhile");
    // After a moment the progress shows over the panel, which keeps its text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.StatusBar1->currentMessage().isEmpty(); }, 5000));
    EXPECT_EQ(w.StatusBar1->currentMessage(), "Sending... 3.0 MiB (75%)");
    EXPECT_EQ(w.StatusPanel->Text(), "earlier outcome");

    FakeSendJob::Release(*jobs_);
    ASSERT_TRUE(WaitForSend());
    EXPECT_EQ(jobs_->runs, 1);
    EXPECT_TRUE(w.btnsend->isEnabled());
    EXPECT_TRUE(w.StatusBar1->currentMessage().isEmpty());
    EXPECT_EQ(w.StatusPanel->Text(), "09/03/2024 14:05:07 : Message Sent!");
}

TEST_F(WindowSend, ClosingDuringASendAbortsItAndDropsItsOutcome) {
    send_body_ = [this](const TSendFields&, const TStatusTime& time, TSendProgress&) {
        bool released = FakeSendJob::Gate(*jobs_);
        return TSendJobResult{time() + (released ? " : Message Sent!" : " : aborted"), {}};
    };
    Tfrmsmtpclient& w = Window();
    w.btnsend->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return jobs_->running.load(); }, 5000));
    EXPECT_TRUE(w.close());
    EXPECT_EQ(jobs_->aborts, 1);
    EXPECT_FALSE(jobs_->running);
    EXPECT_FALSE(w.Sending());
    EXPECT_FALSE(w.isVisible());
    QTest::qWait(50);
    EXPECT_TRUE(w.StatusPanel->Text().isEmpty());
    EXPECT_TRUE(errors_.isEmpty());
}

}  // namespace
