#pragma once
#include <QDateTime>
#include <QElapsedTimer>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/AccountRequest.h"
#include "app/ProfileDefaults.h"
#include "app/SendJob.h"
#include "app/WindowSettings.h"
#include "platform/UserName.h"

class QComboBox;

class QGroupBox;

class QKeyEvent;

class QLabel;

class QLineEdit;

class QPlainTextEdit;

class QPushButton;

class QRadioButton;

class QStatusBar;
class QMimeData;
class QDragEnterEvent;
class QDropEvent;

namespace smtpclt::app {

class HistoryComboBox;
class OpenDialog;
class SendRunner;
class StatusPanel;

// What the compose window takes from its surroundings; tests put their own in place.
struct ComposeServices {
    // The registry store file; empty means the user's store.
    std::string registry_file;
    platform::UserNameSource user_name = platform::SystemUserName;
    // Makes the job of one send; empty means the real send.
    SendJobFactory new_send_job;
    // The error box; empty means a critical message box.
    std::function<void(QWidget* parent, const QString& message)> show_error;
    // Asks whether to send to the recipients the server took after it refused
    // others; true: send. Empty means a message box whose default is Cancel.
    std::function<bool(QWidget* parent, const QString& question)> ask_send_to_others;
    // Asks whether to send a message that speaks of an attachment it does
    // not have; true: send. Empty means a message box whose default is Cancel.
    std::function<bool(QWidget* parent, const QString& question)> ask_send_without_attachment;
    // The open-file dialog; empty means the platform's.
    std::shared_ptr<OpenDialog> open_dialog;
    // The local date and time; empty means the clock. Called on the send's
    // worker thread.
    std::function<QDateTime()> now;
    // The user's locale for the date and time of the status bar.
    QLocale locale = QLocale::system();
};

// The "SMTP Client" compose window: server, optional login, sender, recipients,
// subject, an optional file and the body; "Send" delivers the message and the
// status bar reports the outcome.
class ComposeWindow : public QWidget, private SenderFields {
    Q_OBJECT

public:
    explicit ComposeWindow(ComposeServices services = {}, QWidget* parent = nullptr);
    ~ComposeWindow() override;

    // The sender defaults from the user's mail profile.
    void LoadProfileDefaults();

    // True while a message goes out.
    bool Sending() const;
    // The fields as the send reads them; raises platform::ConversionError
    // when the port box holds no number.
    SendRequest Fields() const;
    // The security choice as the send reads it.
    smtp::Security SelectedSecurity() const;
    // A key typed into the port box; true when it may reach the box.
    bool FilterPortKey(const QKeyEvent& key) const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    // The window is shown: the recipient history, then the sender defaults.
    void OnShow();
    // The From box lost the focus: the display name from the address.
    void OnFromEditingFinished();
    // Another security choice: its usual port when the port box holds a usual one.
    void OnSecurityChanged();
    // An account of the accounts file chosen: what it gives into the boxes.
    void OnAccountChosen(int index);
    // Chooses the file to attach.
    void OnFileButtonClicked();
    // The send action: saves the history, then sends on a worker thread.
    void OnSendClicked();

private:
    void BuildControls();
    void WatchControls();
    // Starts the send of fields on the worker thread.
    void StartSend(SendRequest fields);
    void SendFinished(const SendJobResult& result);
    // Appends the send's record to the log the accounts file's default
    // account sets; a note in the status bar when it cannot.
    void WriteLog(const DeliveryRecord& record);
    bool AskSendToOthers(const QString& question);
    // False when the message speaks of an attachment, has none, and the user
    // answers Cancel to the question.
    bool MayGoWithoutAttachment(const SendRequest& fields);
    // The history and the settings into the store; false, after the error
    // box, when they cannot be saved.
    bool SaveHistoryAndSettings();
    // The date and time text of the status line, for the worker thread.
    StatusTimeSource StatusTime() const;
    void ShowProgress();
    void ShowError(const QString& message);

    // The accounts of the accounts file into the account box, which shows
    // only when there is such a file; the reason in the status bar when it
    // cannot be used.
    void LoadAccounts();
    // The account chosen in the account box; nullptr for "None".
    const AccountRequest* ChosenAccount() const;
    // Whether the password box may stay empty for the chosen account's command.
    void ShowPasswordSource();
    // The saved settings into their boxes.
    void RestoreSettings();
    WindowSettings Settings() const;
    static void FillIfEmpty(QLineEdit* edit, const std::string& text);
    // The paths of the File box, split at ";".
    QStringList AttachedFiles() const;
    void AddFiles(const QStringList& files);
    static QStringList DroppedFiles(const QMimeData& data);

    void SetHost(const std::string& text) override;
    void SetFrom(const std::string& text) override;
    void SetFromName(const std::string& text) override;

    ComposeServices services_;
    SendRunner* runner_;
    QTimer progress_timer_;
    QElapsedTimer send_clock_;
    // The fields of the latest send, for a second one to the recipients taken.
    SendRequest sent_fields_;
    bool shown_ = false;
    // The accounts of the accounts file in its order: the account box's
    // choices after "None".
    std::vector<std::pair<std::string, AccountRequest>> accounts_;

    // The controls, found by tests under their object names (the names
    // without the trailing underscore).
    QGroupBox* group_box_;
    // "None", then the accounts; hidden without an accounts file.
    QComboBox* account_combo_;
    QLabel* account_label_;
    QLineEdit* host_edit_;
    QLineEdit* port_edit_;
    // "None", "STARTTLS" or "SSL/TLS".
    QComboBox* security_box_;
    QLineEdit* username_edit_;
    QLineEdit* password_edit_;
    QLineEdit* helo_name_edit_;
    QLineEdit* from_edit_;
    QLineEdit* from_name_edit_;
    QLineEdit* reply_to_edit_;
    HistoryComboBox* to_box_;
    QLineEdit* subject_edit_;
    QLineEdit* file_edit_;
    QPushButton* file_button_;
    QRadioButton* text_radio_;
    QRadioButton* html_radio_;
    // HTML with a plain-text part made from it.
    QRadioButton* both_radio_;
    QPlainTextEdit* body_edit_;
    QPushButton* send_button_;
    QStatusBar* status_bar_;
    // Panel 0 of the status bar.
    StatusPanel* status_panel_;
};

}  // namespace smtpclt::app
