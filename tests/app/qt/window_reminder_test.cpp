// The question before a send whose subject or body speaks of an attachment
// no file gives: Cancel starts nothing and leaves the message, the store and
// the status bar as they were; Send goes on as usual. A file, or no such
// words, and nothing is asked.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <filesystem>
#include <utility>

#include "app/qt/HistoryComboBox.h"
#include "app/qt/StatusPanel.h"
#include "app/qt/support/WindowFixture.h"

namespace smtpclt::app {

namespace {

const QString kQuestion = "Send without an attachment?";

class WindowReminder : public WindowFixture {
protected:
    WindowReminder() {
        services_.ask_send_without_attachment = [this](QWidget* parent, const QString& question) {
            questions_ << question;
            EXPECT_EQ(parent, window_.get());
            EXPECT_EQ(jobs_->runs, sends_before_question_) << "asked before the job starts";
            return answer_;
        };
    }

    void Fill(const QString& subject, const QString& body, const QString& file = {},
              const char* content_type = "text_radio") {
        ComposeWindow& w = Window();
        FindControl<HistoryComboBox>(w, "to_box")->setEditText("bob@example.org");
        FindControl<QLineEdit>(w, "subject_edit")->setText(subject);
        FindControl<QPlainTextEdit>(w, "body_edit")->setPlainText(body);
        FindControl<QLineEdit>(w, "file_edit")->setText(file);
        FindControl<QRadioButton>(w, content_type)->setChecked(true);
    }

    void PressSend() {
        FindControl<QPushButton>(*window_, "send_button")->click();
        ASSERT_TRUE(WaitForSend());
    }

    StatusPanel& Panel() { return *FindControl<StatusPanel>(*window_, "status_panel"); }

    QStringList questions_;
    bool answer_ = false;
    int sends_before_question_ = 0;
};

TEST_F(WindowReminder, CancelStartsNothingAndLeavesTheMessageAsItWas) {
    Fill("See the attached report", "Hello Bob,\nthe figures are in.");
    Panel().SetText("earlier outcome");
    PressSend();
    EXPECT_EQ(questions_, QStringList{kQuestion});
    EXPECT_EQ(jobs_->runs, 0);
    EXPECT_FALSE(window_->Sending());
    EXPECT_EQ(Panel().Text(), "earlier outcome");
    EXPECT_TRUE(FindControl<QPushButton>(*window_, "send_button")->isEnabled());
    EXPECT_EQ(FindControl<QLineEdit>(*window_, "subject_edit")->text(), "See the attached report");
    EXPECT_EQ(FindControl<QPlainTextEdit>(*window_, "body_edit")->toPlainText(),
              "Hello Bob,\nthe figures are in.");
    EXPECT_EQ(FindControl<HistoryComboBox>(*window_, "to_box")->currentText(), "bob@example.org");
    EXPECT_TRUE(FindControl<QLineEdit>(*window_, "file_edit")->text().isEmpty());
    // Nothing was sent, so nothing is remembered as sent.
    EXPECT_EQ(FindControl<HistoryComboBox>(*window_, "to_box")->count(), 0);
    EXPECT_FALSE(std::filesystem::exists(registry_));
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
}

TEST_F(WindowReminder, SendGoesOnAsUsual) {
    answer_ = true;
    Fill("See the attached report", "Hello Bob");
    PressSend();
    EXPECT_EQ(questions_, QStringList{kQuestion});
    ASSERT_EQ(jobs_->runs, 1);
    EXPECT_EQ(jobs_->fields.at(0).subject, "See the attached report");
    EXPECT_TRUE(jobs_->fields.at(0).attachments.empty());
    EXPECT_EQ(Panel().Text(), "09/03/2024 14:05:07 : Message Sent!");
    EXPECT_EQ(FindControl<HistoryComboBox>(*window_, "to_box")->itemText(0), "bob@example.org");

    // Every press asks again: the answer holds for one send.
    sends_before_question_ = 1;
    PressSend();
    EXPECT_EQ(questions_.size(), 2);
    EXPECT_EQ(jobs_->runs, 2);
}

// Asked for words in the subject or the body, whatever the content type;
// not with a file, nor for words only a quoted reply holds, nor without them.
TEST_F(WindowReminder, AskedOnlyWhenTheWordsHaveNoFile) {
    struct Case {
        const char* subject;
        const char* body;
        const char* file;
        const char* content_type;
        bool asked;
    };
    const Case cases[] = {
        {"Report", "Please find the figures enclosed.", "", "text_radio", true},
        {"Report", "<p>The plan is <b>attached</b>.</p>", "", "html_radio", true},
        {"Report", "<p>Der Bericht ist im Anhang.</p>", "", "both_radio", true},
        {"See the attached report", "Hello", "/tmp/report.pdf", "text_radio", false},
        {"Report", "<p>The plan is attached.</p>", "/tmp/a.pdf; /tmp/b.pdf", "both_radio", false},
        {"Minutes", "Hello Bob", "", "text_radio", false},
        {"Re: Minutes", "> see the attachment\nThanks, got it.", "", "text_radio", false},
        {"Minutes", "They were unattached.", "", "text_radio", false},
    };
    answer_ = true;
    for (const Case& c : cases) {
        questions_.clear();
        sends_before_question_ = jobs_->runs;
        Fill(c.subject, c.body, c.file, c.content_type);
        PressSend();
        EXPECT_EQ(questions_, c.asked ? QStringList{kQuestion} : QStringList{})
            << c.subject << " | " << c.body;
        EXPECT_EQ(jobs_->runs, sends_before_question_ + 1) << c.subject << " | " << c.body;
    }
}

// The checks that refuse a send outright come first: a port out of range is
// refused, and a port text that is no number fails the send, without the
// question, which would be answered in vain.
TEST_F(WindowReminder, RefusedPortComesBeforeTheQuestion) {
    Fill("See the attached report", "Hello");
    const std::pair<QString, QString> ports[] = {
        {"70000", "09/03/2024 14:05:07 : The port 70000 is not between 1 and 65535."},
        {"2.5", "09/03/2024 14:05:07 : '2.5' is not a valid integer value"},
    };
    for (const auto& [port, status] : ports) {
        FindControl<QLineEdit>(*window_, "port_edit")->setText(port);
        PressSend();
        EXPECT_EQ(Panel().Text(), status);
    }
    EXPECT_TRUE(questions_.isEmpty());
    EXPECT_EQ(jobs_->runs, 0);
    FindControl<QLineEdit>(*window_, "port_edit")->setText("25");
    PressSend();
    EXPECT_EQ(questions_, QStringList{kQuestion});
}

// The real box: the window's title, Cancel its default and Escape button;
// Escape sends nothing, "Send" sends.
TEST_F(WindowReminder, QuestionBoxDefaultsToCancelAndEscapeCancels) {
    services_.ask_send_without_attachment = nullptr;
    Fill("See the attached report", "Hello");
    BoxAnswer answer;
    answer.Expect(std::nullopt);
    PressSend();
    const QStringList& seen = answer.seen;
    ASSERT_EQ(seen.size(), 6) << seen.join('|').toStdString();
    EXPECT_EQ(seen[0], "SMTP Client");
    EXPECT_EQ(seen[1], kQuestion);
    EXPECT_EQ(seen[2], "Cancel");
    EXPECT_EQ(seen[3], "Cancel");
    EXPECT_TRUE(seen.contains("Send"));
    EXPECT_EQ(jobs_->runs, 0);

    answer.Expect("Send");
    PressSend();
    EXPECT_EQ(seen.size(), 6) << seen.join('|').toStdString();
    EXPECT_EQ(jobs_->runs, 1);
    EXPECT_EQ(Panel().Text(), "09/03/2024 14:05:07 : Message Sent!");
}

}  // namespace

}  // namespace smtpclt::app
