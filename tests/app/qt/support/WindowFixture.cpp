/*
 * Implements the fake send job and the window fixture that the header declares. FakeSendJob
 * records each request under Shared::lock, counts runs and aborts, and runs the test's body. A
 * body that calls Gate blocks on Shared::changed until Release or Abort wakes it. WindowFixture
 * points XDG_CONFIG_HOME at a scratch folder and fills the services the window is built with.
 * Window() builds the window lazily, so services_ must be set before its first call. The
 * destructor frees any gated job before it destroys the window, then restores the environment.
 */
#include "app/qt/support/WindowFixture.h"

#include <sys/stat.h>

#include <QLocale>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace smtpclt::app {

using platform::WriteTextFile;

SendJobResult FakeSendJob::Run(const SendRequest& fields, const StatusTimeSource& status_time,
                               SendProgress& progress) {
    {
        std::lock_guard<std::mutex> lock(shared_->lock);
        shared_->fields.push_back(fields);
    }
    // runs and running are atomics, so they are updated outside the lock; only the fields vector
    // needs it.
    ++shared_->runs;
    shared_->running = true;
    // The body runs with no lock held, so it can call Gate, which takes Shared::lock itself.
    SendJobResult result = body_(fields, status_time, progress);
    shared_->running = false;
    return result;
}

void FakeSendJob::Abort() {
    // Notifying under the lock means a Gate waiter that has just checked its predicate cannot miss
    // the wake-up.
    ++shared_->aborts;
    std::lock_guard<std::mutex> lock(shared_->lock);
    shared_->changed.notify_all();
}

bool FakeSendJob::Gate(Shared& shared) {
    std::unique_lock<std::mutex> lock(shared.lock);
    // The predicate is rechecked on every wake, so after 10 s with neither event Gate returns
    // false, as it does on an abort.
    shared.changed.wait_for(lock, std::chrono::seconds(10),
                            [&] { return shared.released || shared.aborts > 0; });
    return shared.released;
}

void FakeSendJob::Release(Shared& shared) {
    std::lock_guard<std::mutex> lock(shared.lock);
    shared.released = true;
    shared.changed.notify_all();
}

WindowFixture::WindowFixture() {
    // The earlier value is kept so the destructor can restore it, or unset the variable if there
    // was none.
    if (const char* home = std::getenv("XDG_CONFIG_HOME")) saved_config_home_ = home;
    ::setenv("XDG_CONFIG_HOME", config_dir_.c_str(), 1);
    services_.registry_file = registry_;
    services_.user_name = [] { return std::string("ann"); };
    services_.open_dialog = dialog_;
    services_.show_error = [this](QWidget*, const QString& message) { errors_ << message; };
    services_.now = [] { return QDateTime(QDate(2024, 3, 9), QTime(14, 5, 7)); };
    services_.locale = QLocale(QLocale::English, QLocale::UnitedKingdom);
    // Every job shares jobs_ and gets a copy of send_body_ as it is at the moment the job is made.
    services_.new_send_job = [this]() -> std::unique_ptr<SendJob> {
        return std::make_unique<FakeSendJob>(jobs_, send_body_);
    };
}

WindowFixture::~WindowFixture() {
    // Released first so that a body blocked in Gate returns at once, rather than after its 10 s
    // timeout, while the window is torn down.
    FakeSendJob::Release(*jobs_);
    window_.reset();
    if (saved_config_home_)
        ::setenv("XDG_CONFIG_HOME", saved_config_home_->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

ComposeWindow& WindowFixture::Window() {
    if (!window_) {
        window_ = std::make_unique<ComposeWindow>(services_);
        window_->show();
        window_->activateWindow();
        // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that
        // returns a reference.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }
    return *window_;
}

void WindowFixture::WriteAccounts(const std::string& text) {
    const std::string folder = config_dir_ + "/smtpclt";
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/accounts.conf";
    WriteTextFile(file, text);
    ::chmod(file.c_str(), 0600);
}

void WindowFixture::PrepareStore(const std::string& body) {
    // The store text starts with the REGEDIT4 header and a blank line, with CRLF line ends.
    WriteTextFile(registry_, "REGEDIT4\r\n\r\n" + body);
}

void WindowFixture::PrepareMailProfile() {
    const std::string profiles =
        "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging "
        "Subsystem\\Profiles";
    // The same clsid ties the profile's account key to the CLSID key whose default value names the
    // account type.
    const std::string clsid = "{0A1B2C3D-0000-4000-8000-000000000001}";
    // "smtp.x", "ann@x" and "Ann" in their wide-character form.
    PrepareStore("[" + profiles + "]\r\n\"DefaultProfile\"=\"Mail\"\r\n[" + profiles +
                 "\\Mail\\9375CFF0413111d3B88A00104B2A6676\\0001]\r\n\"clsid\"=\"" + clsid +
                 "\"\r\n\"SMTP Server\"=hex:73,00,6d,00,74,00,70,00,2e,00,78,00,00,00\r\n"
                 "\"Email\"=hex:61,00,6e,00,6e,00,40,00,78,00,00,00\r\n"
                 "\"display name\"=hex:41,00,6e,00,6e,00\r\n"
                 "[HKEY_CLASSES_ROOT\\CLSID\\" +
                 clsid + "]\r\n@=\"Internet POP3 Account\"\r\n");
}

bool WindowFixture::WaitForSend() {
    // Returns false if the send is still running after 10000 ms; window_ must already exist.
    return QTest::qWaitFor([this] { return !window_->Sending(); }, 10000);
}

void WindowFixture::Type(QWidget* control, const QString& text) {
    // Each character is a separate key click, sent by its Latin-1 code.
    for (QChar c : text) QTest::keyClick(control, c.toLatin1());
}

}  // namespace smtpclt::app
