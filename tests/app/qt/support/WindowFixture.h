#pragma once
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/SendJob.h"
#include "app/qt/ComposeWindow.h"
#include "app/qt/FindControl.h"
#include "app/qt/OpenDialog.h"
#include "platform/support/ScratchDir.h"

// Failure messages show texts, not UTF-16 units.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* out) {
    *out << '{';
    for (const QString& text : list)
        *out << (&text == &list.front() ? "" : ", ") << '"' << text.toStdString() << '"';
    *out << '}';
}

namespace smtpclt::app {

// An open-file dialog that answers as told, without showing anything.
class FakeOpenDialog : public OpenDialog {
public:
    // The name the user picks; empty means the user cancels.
    QString pick;
    int runs = 0;

    bool Execute(QWidget*) override {
        ++runs;
        if (pick.isEmpty()) return false;
        file_name = pick;
        return true;
    }
};

// What a job ends with: the status line (none: stopped before the guarded
// part) and a failure for the error box.
inline SendJobResult JobResult(std::optional<std::string> status_text, std::string error = {}) {
    SendJobResult result;
    if (status_text) {
        result.outcome.emplace();
        result.outcome->status_text = std::move(*status_text);
    }
    result.error = std::move(error);
    return result;
}

// A send job whose Run is a test's function. Gate() makes it wait until
// Release() or Abort().
class FakeSendJob : public SendJob {
public:
    using Body = std::function<SendJobResult(const SendRequest&, const StatusTimeSource&, SendProgress&)>;

    struct Shared {
        std::mutex lock;
        std::condition_variable changed;
        bool released = false;
        std::atomic<int> runs{0};
        std::atomic<int> aborts{0};
        std::atomic<bool> running{false};
        std::vector<SendRequest> fields;
    };

    FakeSendJob(std::shared_ptr<Shared> shared, Body body)
        : shared_(std::move(shared)), body_(std::move(body)) {}

    SendJobResult Run(const SendRequest& fields, const StatusTimeSource& status_time,
                      SendProgress& progress) override;
    void Abort() override;

    // Inside a body: waits (at most 10 s) until released or aborted; true when released.
    static bool Gate(Shared& shared);
    static void Release(Shared& shared);

private:
    std::shared_ptr<Shared> shared_;
    Body body_;
};

// A compose window on a private registry store, with a fixed clock and
// locale, a fake file dialog and an error box that records its messages.
// Waits for the next modal message box, notes what it shows (its title, its
// text, its default and Escape buttons, then every button) and answers it:
// with the button of that caption, or Escape for none.
class BoxAnswer {
public:
    QStringList seen;

    // Watches for one box from now on.
    void Expect(std::optional<QString> button) {
        seen.clear();
        button_ = std::move(button);
        poll_.setInterval(20);
        QObject::disconnect(&poll_, nullptr, nullptr, nullptr);
        QObject::connect(&poll_, &QTimer::timeout, [this] { Answer(); });
        poll_.start();
    }

private:
    void Answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        poll_.stop();
        seen << box->windowTitle() << box->text() << box->defaultButton()->text()
             << box->escapeButton()->text();
        QAbstractButton* chosen = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            seen << button->text();
            if (button_ && button->text() == *button_) chosen = button;
        }
        if (chosen) {
            chosen->click();
        } else {
            QTest::keyClick(box, Qt::Key_Escape);
        }
    }

    QTimer poll_;
    std::optional<QString> button_;
};

class WindowFixture : public ::testing::Test {
protected:
    WindowFixture();
    ~WindowFixture() override;

    // Creates (once) and shows the window; OnShow runs on the first show.
    ComposeWindow& Window();
    // The services the window is made with; change them before Window().
    ComposeServices services_;
    platform::ScratchDir dir_;
    // XDG_CONFIG_HOME, so the window finds the accounts file of a test and
    // never the user's: ConfigDirectory() is config_dir_ + "/smtpclt".
    std::string config_dir_ = dir_.Path("config");
    std::string registry_ = dir_.Path("registry.reg");
    std::shared_ptr<FakeOpenDialog> dialog_ = std::make_shared<FakeOpenDialog>();
    QStringList errors_;
    std::shared_ptr<FakeSendJob::Shared> jobs_ = std::make_shared<FakeSendJob::Shared>();
    // What the fake send does; by default it reports success.
    FakeSendJob::Body send_body_ = [](const SendRequest&, const StatusTimeSource& time, SendProgress&) {
        return JobResult(time() + " : Message Sent!");
    };

    // Writes the registry store file: REGEDIT4 followed by the given body.
    void PrepareStore(const std::string& body);
    // A store whose default mail profile gives host "smtp.x", From "ann@x"
    // and From Display "Ann".
    void PrepareMailProfile();
    // Waits (at most 10 s) for the running send to end.
    bool WaitForSend();
    // Writes the accounts file of config_dir_ with mode 0600.
    void WriteAccounts(const std::string& text);
    // Types text into a control as key presses.
    static void Type(QWidget* control, const QString& text);

    std::unique_ptr<ComposeWindow> window_;

private:
    std::optional<std::string> saved_config_home_;
};

}  // namespace smtpclt::app
