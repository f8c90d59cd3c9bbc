#include "app/qt/support/WindowFixture.h"

#include <QLocale>
#include <chrono>

TSendJobResult FakeSendJob::Run(const TSendFields& fields, const TStatusTime& statusTime,
                                TSendProgress& progress) {
    {
        std::lock_guard<std::mutex> lock(shared_->Lock);
        shared_->Fields.push_back(fields);
    }
    ++shared_->Runs;
    shared_->Running = true;
    TSendJobResult outcome = body_(fields, statusTime, progress);
    shared_->Running = false;
    return outcome;
}

void FakeSendJob::Abort() {
    ++shared_->Aborts;
    std::lock_guard<std::mutex> lock(shared_->Lock);
    shared_->Changed.notify_all();
}

bool FakeSendJob::Gate(TShared& shared) {
    std::unique_lock<std::mutex> lock(shared.Lock);
    shared.Changed.wait_for(lock, std::chrono::seconds(10),
                            [&] { return shared.Released || shared.Aborts > 0; });
    return shared.Released;
}

void FakeSendJob::Release(TShared& shared) {
    std::lock_guard<std::mutex> lock(shared.Lock);
    shared.Released = true;
    shared.Changed.notify_all();
}

WindowFixture::WindowFixture() {
    services.RegistryFile = registry;
    services.UserName = [] { return std::string("ann"); };
    services.OpenDialog = dialog;
    services.ShowError = [this](QWidget*, const QString& message) { errors << message; };
    services.Now = [] { return QDateTime(QDate(2024, 3, 9), QTime(14, 5, 7)); };
    services.Locale = QLocale(QLocale::English, QLocale::UnitedKingdom);
    services.NewSendJob = [this]() -> std::unique_ptr<TSendJob> {
        return std::make_unique<FakeSendJob>(jobs, sendBody);
    };
}

WindowFixture::~WindowFixture() {
    FakeSendJob::Release(*jobs);
    window.reset();
}

Tfrmsmtpclient& WindowFixture::Window() {
    if (!window) {
        window = std::make_unique<Tfrmsmtpclient>(services);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    return *window;
}

void WindowFixture::PrepareStore(const std::string& body) {
    WriteTextFile(registry, "REGEDIT4\r\n\r\n" + body);
}

bool WindowFixture::WaitForSend() {
    return QTest::qWaitFor([this] { return !window->Sending(); }, 10000);
}

void WindowFixture::Type(QWidget* control, const QString& text) {
    for (QChar c : text) QTest::keyClick(control, c.toLatin1());
}
