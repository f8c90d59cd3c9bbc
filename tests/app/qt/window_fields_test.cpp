/*
 * Checks the compose window's widgets without a network: starting texts and defaults, object names
 * and label captions, the content-type radio group, the fixed size and window flags, the port
 * box's key filter and focus keys, and the port box's width under a larger font. It also covers
 * filling From Display when focus leaves From, Enter as Send, and the file button. The fixture's
 * jobs_ counts the send jobs run and keeps their fields, and dialog_ counts file-dialog runs and
 * hands back its pick. The tests read these counters rather than any outside effect.
 */
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionFrame>

#include "app/qt/HistoryComboBox.h"
#include "app/qt/StatusPanel.h"
#include "app/qt/support/WindowFixture.h"

namespace smtpclt::app {

namespace {

using WindowFields = WindowFixture;

// Checks the starting state of every control, then names and captions, then the radio group.
TEST_F(WindowFields, ControlsStartWithTheirCaptionsTextsAndDefaults) {
    ComposeWindow& w = Window();
    EXPECT_EQ(w.windowTitle(), "SMTP Client");
    EXPECT_EQ(FindControl<QLineEdit>(w, "port_edit")->text(), "25");
    EXPECT_EQ(FindControl<QLineEdit>(w, "helo_name_edit")->text(), "anonymous");
    EXPECT_EQ(FindControl<QLineEdit>(w, "password_edit")->echoMode(), QLineEdit::Password);
    for (QLineEdit* e :
         {FindControl<QLineEdit>(w, "host_edit"), FindControl<QLineEdit>(w, "username_edit"),
          FindControl<QLineEdit>(w, "password_edit"), FindControl<QLineEdit>(w, "from_edit"),
          FindControl<QLineEdit>(w, "from_name_edit"), FindControl<QLineEdit>(w, "reply_to_edit"),
          FindControl<QLineEdit>(w, "subject_edit"), FindControl<QLineEdit>(w, "file_edit")}) {
        EXPECT_TRUE(e->text().isEmpty()) << e->objectName().toStdString();
        // 32767 is QLineEdit's own default maximum length, so no box may set a smaller limit.
        EXPECT_EQ(e->maxLength(), 32767) << "no box limits its text beyond the widget's own";
    }
    EXPECT_TRUE(FindControl<HistoryComboBox>(w, "to_box")->currentText().isEmpty());
    EXPECT_TRUE(FindControl<HistoryComboBox>(w, "to_box")->isEditable());
    // Checks the To box's history settings as the window sets them: key, root and a maximum of 9
    // entries.
    EXPECT_EQ(FindControl<HistoryComboBox>(w, "to_box")->Key(), "software\\korvane\\smtpclient");
    EXPECT_EQ(FindControl<HistoryComboBox>(w, "to_box")->root_key(), RootKey::kLocalMachine);
    EXPECT_EQ(FindControl<HistoryComboBox>(w, "to_box")->MaxHistoryLength(), 9);
    EXPECT_EQ(FindControl<QPushButton>(w, "file_button")->text(), "...");
    EXPECT_EQ(FindControl<QRadioButton>(w, "text_radio")->text(), "text/plain");
    EXPECT_EQ(FindControl<QRadioButton>(w, "html_radio")->text(), "text/html");
    EXPECT_TRUE(FindControl<QRadioButton>(w, "text_radio")->isChecked());
    EXPECT_FALSE(FindControl<QRadioButton>(w, "html_radio")->isChecked());
    EXPECT_EQ(FindControl<QPushButton>(w, "send_button")->text(), "Send");
    EXPECT_TRUE(FindControl<QPushButton>(w, "send_button")->isDefault());
    EXPECT_TRUE(FindControl<StatusPanel>(w, "status_panel")->Text().isEmpty());

    // Each control carries its name, and the labels their captions.
    for (const char* name :
         {"host_edit", "port_edit", "username_edit", "password_edit", "helo_name_edit", "from_edit",
          "from_name_edit", "reply_to_edit", "to_box", "subject_edit", "file_edit", "file_button",
          "text_radio", "html_radio", "body_edit", "send_button"})
        EXPECT_NE(FindControl<QGroupBox>(w, "group_box")->findChild<QWidget*>(name), nullptr) << name;
    QStringList captions;
    for (QLabel* label : FindControl<QGroupBox>(w, "group_box")->findChildren<QLabel*>())
        captions << label->text();
    // Captions are compared as whole label texts, so a change in spacing, such as in "Host :
    // Port", fails.
    for (const char* caption : {"Host : Port", "Username (opt.)", "Password (opt.)", "HeloName", "From",
                                "From Display", "Reply To", "To", "Subject", "File", "Content Type", "Body"})
        EXPECT_TRUE(captions.contains(caption)) << caption;

    // The radio buttons exclude each other.
    FindControl<QRadioButton>(w, "html_radio")->click();
    // Clicking html_radio must uncheck text_radio.
    EXPECT_FALSE(FindControl<QRadioButton>(w, "text_radio")->isChecked());
}

// The third content type sits below "text/html" in the same column, comes
// after it in the tab order and excludes the other two.
TEST_F(WindowFields, HtmlWithTextOptionFollowsTheHtmlOption) {
    ComposeWindow& w = Window();
    auto* text = FindControl<QRadioButton>(w, "text_radio");
    auto* html = FindControl<QRadioButton>(w, "html_radio");
    auto* both = FindControl<QRadioButton>(w, "both_radio");
    EXPECT_EQ(both->text(), "text/plain + text/html");
    EXPECT_EQ(both->parentWidget(), FindControl<QGroupBox>(w, "group_box"));
    EXPECT_FALSE(both->isChecked());
    // The new button shares html_radio's x and starts below its bottom edge, yet ends above the
    // body.
    EXPECT_EQ(both->x(), html->x());
    EXPECT_GE(both->y(), html->y() + html->height());
    EXPECT_LT(both->y() + both->height(), FindControl<QPlainTextEdit>(w, "body_edit")->y());
    // nextInFocusChain is the Tab order as set on the widgets. The key presses below check it as
    // the user meets it.
    EXPECT_EQ(html->nextInFocusChain(), both);
    EXPECT_EQ(both->nextInFocusChain(), FindControl<QPlainTextEdit>(w, "body_edit"));
    // The group is one stop of Tab; the arrow keys go through it in that order.
    html->setFocus();
    // The Down arrow moves within the exclusive group, from html_radio to both_radio.
    QTest::keyClick(html, Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), both);
    QTest::keyClick(both, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), FindControl<QPlainTextEdit>(w, "body_edit"));
    // Clicking in turn shows that the three buttons form one exclusive group.
    both->click();
    EXPECT_TRUE(both->isChecked());
    EXPECT_FALSE(text->isChecked());
    EXPECT_FALSE(html->isChecked());
    text->click();
    EXPECT_FALSE(both->isChecked());
}

TEST_F(WindowFields, WindowHasAFixedSizeAMinimiseButtonAndStaysOnTop) {
    ComposeWindow& w = Window();
    const Qt::WindowFlags flags = w.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    // Equal minimum and maximum sizes pin the window, so the resize below must change nothing.
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    const QSize before = w.size();
    w.resize(before.width() + 100, before.height() + 100);
    // A short wait lets any resize event be processed before comparing.
    QTest::qWait(20);
    EXPECT_EQ(w.size(), before);
}

TEST_F(WindowFields, PortBoxTakesDigitsDotsAndBackspaceOnly) {
    ComposeWindow& w = Window();
    FindControl<QLineEdit>(w, "port_edit")->setFocus();
    FindControl<QLineEdit>(w, "port_edit")->end(false);
    // Letters, space and minus are all refused, so the text stays "25".
    QTest::keyClick(FindControl<QLineEdit>(w, "port_edit"), 'a');
    QTest::keyClick(FindControl<QLineEdit>(w, "port_edit"), ' ');
    QTest::keyClick(FindControl<QLineEdit>(w, "port_edit"), '-');
    EXPECT_EQ(FindControl<QLineEdit>(w, "port_edit")->text(), "25");
    // Two Backspaces empty the box, which shows that Backspace passes the filter.
    QTest::keyClick(FindControl<QLineEdit>(w, "port_edit"), Qt::Key_Backspace);
    QTest::keyClick(FindControl<QLineEdit>(w, "port_edit"), Qt::Key_Backspace);
    // Typed key by key, "2.5" gets through because digits and dots are allowed.
    Type(FindControl<QLineEdit>(w, "port_edit"), "2.5");
    EXPECT_EQ(FindControl<QLineEdit>(w, "port_edit")->text(), "2.5");
    // Keys that type no character still move and delete.
    QTest::keyClick(FindControl<QLineEdit>(w, "port_edit"), Qt::Key_Home);
    QTest::keyClick(FindControl<QLineEdit>(w, "port_edit"), Qt::Key_Delete);
    // Home then Delete removes the leading '2', turning "2.5" into ".5".
    EXPECT_EQ(FindControl<QLineEdit>(w, "port_edit")->text(), ".5");
    // Control characters are filtered too: Ctrl+V pastes nothing here.
    QApplication::clipboard()->setText("99");
    // "1" is set first, so any pasted "99" would show in the result.
    FindControl<QLineEdit>(w, "port_edit")->setText("1");
    QTest::keyClick(FindControl<QLineEdit>(w, "port_edit"), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(FindControl<QLineEdit>(w, "port_edit")->text(), "1");
    // Text set by other means is not filtered.
    FindControl<QLineEdit>(w, "port_edit")->setText("x");
    EXPECT_EQ(FindControl<QLineEdit>(w, "port_edit")->text(), "x");
}

TEST_F(WindowFields, FocusKeysLeaveThePortBoxAndChangeNothingInIt) {
    ComposeWindow& w = Window();
    QLineEdit* port = FindControl<QLineEdit>(w, "port_edit");
    QWidget* host = FindControl<QLineEdit>(w, "host_edit");
    QWidget* security = FindControl<QComboBox>(w, "security_box");
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QWidget* next;
    };
    // Tab goes forward to security_box, the control after the port. Shift+Tab, and Backtab with or
    // without Shift, all go back to host_edit.
    const Case cases[] = {
        {Qt::Key_Tab, Qt::NoModifier, security},
        {Qt::Key_Tab, Qt::ShiftModifier, host},
        {Qt::Key_Backtab, Qt::ShiftModifier, host},
        {Qt::Key_Backtab, Qt::NoModifier, host},
    };
    for (const Case& c : cases) {
        port->setFocus();
        // With the cursor at the end, any character a focus key inserted would show in the text.
        port->end(false);
        QTest::keyClick(port, c.key, c.modifiers);
        EXPECT_EQ(QApplication::focusWidget(), c.next)
            << "key " << c.key << " modifiers " << c.modifiers.toInt() << " went to "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                            : "none");
        EXPECT_EQ(port->text(), "25");
    }
    // No focus key may start a send.
    EXPECT_EQ(jobs_->runs, 0);
}

TEST_F(WindowFields, PortBoxShowsAFiveDigitPortWholeInTheWindowsFont) {
    ComposeWindow& w = Window();
    QLineEdit* port = FindControl<QLineEdit>(w, "port_edit");
    // The room the box gives its text: inside the frame and the text margins,
    // less the 2 pixels a line edit keeps on each side and 1 for the cursor.
    auto text_room = [port] {
        QStyleOptionFrame option;
        option.initFrom(port);
        option.lineWidth = port->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, port);
        option.state |= QStyle::State_Sunken;
        const QRect contents = port->style()->subElementRect(QStyle::SE_LineEditContents, &option, port);
        return contents.marginsRemoved(port->textMargins()).width() - 2 * 2 - 1;
    };
    // 65535 is the highest TCP port, the number the box must show whole.
    auto fits = [&] { return text_room() >= port->fontMetrics().horizontalAdvance("65535"); };
    const QFont usual = w.font();
    QFont large = usual;
    // A font sized in pixels reports a point size of -1, so the size is doubled in whichever unit
    // the font uses.
    if (usual.pointSizeF() > 0)
        large.setPointSizeF(usual.pointSizeF() * 2);
    else
        large.setPixelSize(usual.pixelSize() * 2);
    for (const QFont& font : {usual, large}) {
        w.setFont(font);
        // The layout follows a change of font through posted events.
        EXPECT_TRUE(QTest::qWaitFor(fits, 2000))
            << font.pointSizeF() << "pt: room " << text_room() << " for "
            << port->fontMetrics().horizontalAdvance("65535") << " pixels";
        // The enlarged port box must stay inside the group box and not be pushed out of it.
        EXPECT_TRUE(FindControl<QGroupBox>(w, "group_box")->rect().contains(port->geometry()));
    }
}

TEST_F(WindowFields, LeavingFromPutsThePartBeforeTheAtIntoFromDisplay) {
    ComposeWindow& w = Window();
    // Worked cases: From Display takes the text before the first '@', so "a@b@c" gives "a".
    // Without '@', or with nothing before it, the result is empty. Angle brackets are not parsed,
    // so "Jörg <j@x>" gives "Jörg <j".
    const std::pair<QString, QString> cases[] = {
        {"ann@example.com", "ann"},          {"no-at-sign", ""}, {"@example.com", ""}, {"a@b@c", "a"},
        {"J\u00f6rg <j@x>", "J\u00f6rg <j"},
    };
    for (const auto& [from, name] : cases) {
        // The preset text shows that leaving From overwrites the box, even when the result is
        // empty.
        FindControl<QLineEdit>(w, "from_name_edit")->setText("typed before");
        FindControl<QLineEdit>(w, "from_edit")->setFocus();
        FindControl<QLineEdit>(w, "from_edit")->setText(from);
        FindControl<QLineEdit>(w, "subject_edit")->setFocus();
        EXPECT_EQ(FindControl<QLineEdit>(w, "from_name_edit")->text(), name) << from.toStdString();
    }
    // Leaving the window is not leaving the box.
    FindControl<QLineEdit>(w, "from_edit")->setFocus();
    FindControl<QLineEdit>(w, "from_name_edit")->setText("kept");
    QFocusEvent away(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(FindControl<QLineEdit>(w, "from_edit"), &away);
    EXPECT_EQ(FindControl<QLineEdit>(w, "from_name_edit")->text(), "kept");
}

TEST_F(WindowFields, EnterSendsFromEveryControlButTheBody) {
    ComposeWindow& w = Window();
    FindControl<HistoryComboBox>(w, "to_box")->setEditText("bob@example.com");

    // Return in the body inserts a line break and starts no send.
    FindControl<QPlainTextEdit>(w, "body_edit")->setFocus();
    QTest::keyClicks(FindControl<QPlainTextEdit>(w, "body_edit"), "one");
    QTest::keyClick(FindControl<QPlainTextEdit>(w, "body_edit"), Qt::Key_Return);
    QTest::keyClicks(FindControl<QPlainTextEdit>(w, "body_edit"), "two");
    EXPECT_EQ(FindControl<QPlainTextEdit>(w, "body_edit")->toPlainText(), "one\ntwo");
    EXPECT_EQ(jobs_->runs, 0);

    int expected = 0;
    // Each control gets one Enter, and the run count must rise by exactly one each time.
    for (QWidget* control : std::initializer_list<QWidget*>{
             FindControl<QLineEdit>(w, "subject_edit"), FindControl<QLineEdit>(w, "port_edit"),
             FindControl<QLineEdit>(w, "host_edit"), FindControl<HistoryComboBox>(w, "to_box")->lineEdit(),
             FindControl<QRadioButton>(w, "html_radio"), FindControl<QPushButton>(w, "file_button")}) {
        control->setFocus();
        // The port box gets the keypad Enter key and the others get Return, so both keys are
        // covered.
        QTest::keyClick(control,
                        control == FindControl<QLineEdit>(w, "port_edit") ? Qt::Key_Enter : Qt::Key_Return);
        ++expected;
        ASSERT_TRUE(WaitForSend());
        EXPECT_EQ(jobs_->runs, expected) << control->objectName().toStdString();
    }
    // Enter on the file button sends rather than opening the file dialog.
    EXPECT_EQ(dialog_->runs, 0);
    // The To box takes no item of its own from Enter: the one entry is the history's.
    EXPECT_EQ(FindControl<HistoryComboBox>(w, "to_box")->count(), 1);
    EXPECT_EQ(FindControl<HistoryComboBox>(w, "to_box")->itemText(0), "bob@example.com");
    // The line break typed in the body as LF reaches the job as CR LF.
    EXPECT_EQ(jobs_->fields.back().body, "one\r\ntwo");
}

TEST_F(WindowFields, FileButtonTakesTheDialogsRememberedName) {
    ComposeWindow& w = Window();
    // Cancelled right after start: the File box stays as it was.
    FindControl<QLineEdit>(w, "file_edit")->setText("typed.txt");
    FindControl<QPushButton>(w, "file_button")->click();
    // The dialog ran once, but with nothing picked the File box keeps its typed name.
    EXPECT_EQ(dialog_->runs, 1);
    EXPECT_EQ(FindControl<QLineEdit>(w, "file_edit")->text(), "typed.txt");

    // A non-empty pick goes into the File box and is remembered for later cancels.
    dialog_->pick = "/tmp/first.pdf";
    FindControl<QPushButton>(w, "file_button")->click();
    EXPECT_EQ(FindControl<QLineEdit>(w, "file_edit")->text(), "/tmp/first.pdf");

    // Cancelled after an earlier choice: that choice comes back.
    dialog_->pick.clear();
    FindControl<QLineEdit>(w, "file_edit")->setText("edited.txt");
    FindControl<QPushButton>(w, "file_button")->click();
    EXPECT_EQ(FindControl<QLineEdit>(w, "file_edit")->text(), "/tmp/first.pdf");
}

}  // namespace

}  // namespace smtpclt::app
