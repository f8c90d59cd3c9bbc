#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>

#include "app/qt/HistoryComboBox.h"
#include "app/qt/StatusPanel.h"
#include "app/qt/support/WindowFixture.h"

namespace {

using WindowFields = WindowFixture;

TEST_F(WindowFields, ControlsStartWithTheirCaptionsTextsAndDefaults) {
    Tfrmsmtpclient& w = Window();
    EXPECT_EQ(w.windowTitle(), "SMTP Client");
    EXPECT_EQ(w.txtport->text(), "25");
    EXPECT_EQ(w.txtHeloName->text(), "anonymous");
    EXPECT_EQ(w.txtpassword->echoMode(), QLineEdit::Password);
    for (QLineEdit* e : {w.txthost, w.txtusername, w.txtpassword, w.txtfrom, w.txtfromname,
                         w.txtreplyto, w.txtsubject, w.txtfile}) {
        EXPECT_TRUE(e->text().isEmpty()) << e->objectName().toStdString();
        EXPECT_EQ(e->maxLength(), 32767) << "no box limits its text beyond the widget's own";
    }
    EXPECT_TRUE(w.txtto->currentText().isEmpty());
    EXPECT_TRUE(w.txtto->isEditable());
    EXPECT_EQ(w.txtto->Key(), "software\\korvane\\smtpclient");
    EXPECT_EQ(w.txtto->RootKey(), TRootKey::hkLocalMachine);
    EXPECT_EQ(w.txtto->MaxHistoryLength(), 9);
    EXPECT_EQ(w.btnfile->text(), "...");
    EXPECT_EQ(w.rbtext->text(), "text/plain");
    EXPECT_EQ(w.rbhtml->text(), "text/html");
    EXPECT_TRUE(w.rbtext->isChecked());
    EXPECT_FALSE(w.rbhtml->isChecked());
    EXPECT_EQ(w.btnsend->text(), "Send");
    EXPECT_TRUE(w.btnsend->isDefault());
    EXPECT_TRUE(w.StatusPanel->Text().isEmpty());

    // Each control carries its name, and the labels their captions.
    for (const char* name : {"txthost", "txtport", "txtusername", "txtpassword", "txtHeloName",
                             "txtfrom", "txtfromname", "txtreplyto", "txtto", "txtsubject",
                             "txtfile", "btnfile", "rbtext", "rbhtml", "txtbody", "btnsend"})
        EXPECT_NE(w.GroupBox1->findChild<QWidget*>(name), nullptr) << name;
    QStringList captions;
    for (QLabel* label : w.GroupBox1->findChildren<QLabel*>()) captions << label->text();
    for (const char* caption : {"Host : Port", "Username (opt.)", "Password (opt.)", "HeloName",
                                "From", "From Display", "Reply To", "To", "Subject", "File",
                                "Content Type", "Body"})
        EXPECT_TRUE(captions.contains(caption)) << caption;

    // The radio buttons exclude each other.
    w.rbhtml->click();
    EXPECT_FALSE(w.rbtext->isChecked());
}

TEST_F(WindowFields, WindowHasAFixedSizeAMinimiseButtonAndStaysOnTop) {
    Tfrmsmtpclient& w = Window();
    const Qt::WindowFlags flags = w.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    const QSize before = w.size();
    w.resize(before.width() + 100, before.height() + 100);
    QTest::qWait(20);
    EXPECT_EQ(w.size(), before);
}

TEST_F(WindowFields, PortBoxTakesDigitsDotsAndBackspaceOnly) {
    Tfrmsmtpclient& w = Window();
    w.txtport->setFocus();
    w.txtport->end(false);
    QTest::keyClick(w.txtport, 'a');
    QTest::keyClick(w.txtport, ' ');
    QTest::keyClick(w.txtport, '-');
    EXPECT_EQ(w.txtport->text(), "25");
    QTest::keyClick(w.txtport, Qt::Key_Backspace);
    QTest::keyClick(w.txtport, Qt::Key_Backspace);
    Type(w.txtport, "2.5");
    EXPECT_EQ(w.txtport->text(), "2.5");
    // Keys that type no character still move and delete.
    QTest::keyClick(w.txtport, Qt::Key_Home);
    QTest::keyClick(w.txtport, Qt::Key_Delete);
    EXPECT_EQ(w.txtport->text(), ".5");
    // Control characters are filtered too: Ctrl+V pastes nothing here.
    QApplication::clipboard()->setText("99");
    w.txtport->setText("1");
    QTest::keyClick(w.txtport, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(w.txtport->text(), "1");
    // Text set by other means is not filtered.
    w.txtport->setText("x");
    EXPECT_EQ(w.txtport->text(), "x");
}

TEST_F(WindowFields, LeavingFromPutsThePartBeforeTheAtIntoFromDisplay) {
    Tfrmsmtpclient& w = Window();
    const std::pair<QString, QString> cases[] = {
        {"ann@example.com", "ann"},
        {"no-at-sign", ""},
        {"@example.com", ""},
        {"a@b@c", "a"},
        {"J\u00f6rg <j@x>", "J\u00f6rg <j"},
    };
    for (const auto& [from, name] : cases) {
        w.txtfromname->setText("typed before");
        w.txtfrom->setFocus();
        w.txtfrom->setText(from);
        w.txtsubject->setFocus();
        EXPECT_EQ(w.txtfromname->text(), name) << from.toStdString();
    }
    // Leaving the window is not leaving the box.
    w.txtfrom->setFocus();
    w.txtfromname->setText("kept");
    QFocusEvent away(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(w.txtfrom, &away);
    EXPECT_EQ(w.txtfromname->text(), "kept");
}

TEST_F(WindowFields, EnterSendsFromEveryControlButTheBody) {
    Tfrmsmtpclient& w = Window();
    w.txtto->setEditText("bob@example.com");

    w.txtbody->setFocus();
    QTest::keyClicks(w.txtbody, "one");
    QTest::keyClick(w.txtbody, Qt::Key_Return);
    QTest::keyClicks(w.txtbody, "two");
    EXPECT_EQ(w.txtbody->toPlainText(), "one\ntwo");
    EXPECT_EQ(jobs_->runs, 0);

    int expected = 0;
    for (QWidget* control : std::initializer_list<QWidget*>{
             w.txtsubject, w.txtport, w.txthost, w.txtto->lineEdit(), w.rbhtml, w.btnfile}) {
        control->setFocus();
        QTest::keyClick(control, control == w.txtport ? Qt::Key_Enter : Qt::Key_Return);
        ++expected;
        ASSERT_TRUE(WaitForSend());
        EXPECT_EQ(jobs_->runs, expected) << control->objectName().toStdString();
    }
    EXPECT_EQ(dialog_->runs, 0);
    // The To box takes no item of its own from Enter: the one entry is the history's.
    EXPECT_EQ(w.txtto->count(), 1);
    EXPECT_EQ(w.txtto->itemText(0), "bob@example.com");
    EXPECT_EQ(jobs_->fields.back().body, "one\r\ntwo");
}

TEST_F(WindowFields, FileButtonTakesTheDialogsRememberedName) {
    Tfrmsmtpclient& w = Window();
    // Cancelled right after start: the File box stays as it was.
    w.txtfile->setText("typed.txt");
    w.btnfile->click();
    EXPECT_EQ(dialog_->runs, 1);
    EXPECT_EQ(w.txtfile->text(), "typed.txt");

    dialog_->pick = "/tmp/first.pdf";
    w.btnfile->click();
    EXPECT_EQ(w.txtfile->text(), "/tmp/first.pdf");

    // Cancelled after an earlier choice: that choice comes back.
    dialog_->pick.clear();
    w.txtfile->setText("edited.txt");
    w.btnfile->click();
    EXPECT_EQ(w.txtfile->text(), "/tmp/first.pdf");
}

}  // namespace
