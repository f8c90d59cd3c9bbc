#pragma once
#include <QDateTime>
#include <QElapsedTimer>
#include <QLocale>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "app/ProfileDefaults.h"
#include "app/SendJob.h"
#include "platform/UserName.h"

class QComboBox;
class QGroupBox;
class QKeyEvent;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;
class THistoryComboBox;
class TOpenDialog;
class TSendRunner;
class TStatusPanel;

// What the compose window takes from its surroundings; tests put their own in place.
struct TComposeServices {
    // The registry store file; empty means the user's store.
    std::string registry_file;
    TUserNameSource user_name = SystemUserName;
    // Makes the job of one send; empty means the real send.
    TSendJobFactory new_send_job;
    // The error box; empty means a critical message box.
    std::function<void(QWidget* parent, const QString& message)> show_error;
    // The open-file dialog; empty means the platform's.
    std::shared_ptr<TOpenDialog> open_dialog;
    // The local date and time; empty means the clock. Called on the send's
    // worker thread.
    std::function<QDateTime()> now;
    // The user's locale for the date and time of the status bar.
    QLocale locale = QLocale::system();
};

// The "SMTP Client" compose window: server, optional login, sender, recipients,
// subject, an optional file and the body; "Send" delivers the message and the
// status bar reports the outcome.
class Tfrmsmtpclient : public QWidget, private TSenderFields {
    Q_OBJECT

public:
    explicit Tfrmsmtpclient(TComposeServices services = {}, QWidget* parent = nullptr);
    ~Tfrmsmtpclient() override;

    QGroupBox* GroupBox1;
    QLineEdit* txthost;
    QLineEdit* txtport;
    // "None", "STARTTLS" or "SSL/TLS".
    QComboBox* cbsecurity;
    QLineEdit* txtusername;
    QLineEdit* txtpassword;
    QLineEdit* txtHeloName;
    QLineEdit* txtfrom;
    QLineEdit* txtfromname;
    QLineEdit* txtreplyto;
    THistoryComboBox* txtto;
    QLineEdit* txtsubject;
    QLineEdit* txtfile;
    QPushButton* btnfile;
    QRadioButton* rbtext;
    QRadioButton* rbhtml;
    QPlainTextEdit* txtbody;
    QPushButton* btnsend;
    QStatusBar* StatusBar1;
    // Panel 0 of the status bar.
    TStatusPanel* StatusPanel;

    // The window is shown: the recipient history, then the sender defaults.
    void FormShow();
    // The From box lost the focus: the display name from the address.
    void txtfromExit();
    // Another security choice: its usual port when the port box holds a usual one.
    void cbsecurityChange();
    // The security choice as the send reads it.
    TIdSMTPSecurity Security() const;
    // A key typed into the port box; true when it may reach the box.
    bool txtportKeyPress(const QKeyEvent& key) const;
    // Chooses the file to attach.
    void btnfileClick();
    // The send action: saves the history, then sends on a worker thread.
    void btnsendClick();
    // The sender defaults from the user's mail profile.
    void LoadProfileDefaults();

    // True while a message goes out.
    bool Sending() const;
    // The fields as the send reads them.
    TSendFields Fields() const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void WatchControls();
    void SendFinished(const TSendJobResult& result);
    // The date and time text of the status line, for the worker thread.
    TStatusTime StatusTime() const;
    void ShowProgress();
    void ShowError(const QString& message);

    void SetHost(const std::string& text) override;
    void SetFrom(const std::string& text) override;
    void SetFromName(const std::string& text) override;

    TComposeServices services_;
    TSendRunner* runner_;
    QTimer progress_timer_;
    QElapsedTimer send_clock_;
    bool shown_ = false;
};
