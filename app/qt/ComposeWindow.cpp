#include "app/qt/ComposeWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "app/AccountLog.h"
#include "app/AccountSendJob.h"
#include "app/AccountsFile.h"
#include "app/AttachmentReminder.h"
#include "app/ComposeRules.h"
#include "app/DeliveryLog.h"
#include "app/FailureText.h"
#include "app/SendToOthers.h"
#include "app/SocketSendJob.h"
#include "app/qt/HistoryComboBox.h"
#include "app/qt/OpenDialog.h"
#include "app/qt/SendRunner.h"
#include "app/qt/StatusPanel.h"
#include "app/qt/StatusTimeText.h"
#include "mime/EmailAddress.h"
#include "platform/Error.h"

namespace smtpclt::app {

using platform::ConversionError;
using smtp::Security;

namespace {

// Design sizes of the controls, in pixels.
constexpr int kFieldWidth = 169;
constexpr int kHostWidth = 123;
constexpr int kFileButtonWidth = 25;
constexpr int kBodyHeight = 88;
// Progress shows only for a send that takes more than a moment.
constexpr int kProgressDelayMs = 500;
constexpr int kProgressIntervalMs = 200;
// A note on the log stays this long before the outcome shows again.
constexpr int kLogNoteMs = 10000;
// Between the paths of the File box.
const QString kFileSeparator = QStringLiteral("; ");
// The account box's first choice: the boxes as they are.
const QString kNoAccount = QStringLiteral("None");
// As long as smtpclt-send gives a password or token command by default.
constexpr std::chrono::seconds kSecretTimeout{60};

QLineEdit* NewEdit(QWidget* parent, const char* name, const QString& text = {}) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    edit->setMinimumWidth(kFieldWidth);
    return edit;
}

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

// The display name an address gives ("Ann <ann@example.org>": "Ann"), as a
// send takes it when no name is given; none for an address it cannot read.
std::string NameInAddress(const std::string& text) {
    mime::EmailAddress address;
    try {
        address.SetText(text);
    } catch (const Error&) {
        return {};
    }
    return address.name;
}

// The port box: as wide as the longest port in its own font, so that no port
// scrolls out of sight, also after a change of font or style.
class PortEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

    QSize sizeHint() const override {
        ensurePolished();
        const QFontMetrics metrics = fontMetrics();
        // Digits need not be equally wide: the widest one five times.
        constexpr int kPortDigits = 5;
        int digits = 0;
        for (char digit = '0'; digit <= '9'; ++digit)
            digits = std::max(digits, metrics.horizontalAdvance(QString(kPortDigits, QChar(digit))));
        // A line edit keeps 2 pixels on each side of its text and 1 for the
        // cursor, and glyphs may reach beyond their advance.
        constexpr int kTextPadding = 2;
        constexpr int kCursorWidth = 1;
        const QMargins margins = textMargins();
        const int text_width = digits + 2 * kTextPadding + kCursorWidth + margins.left() + margins.right() +
                               std::max(0, -metrics.minLeftBearing()) +
                               std::max(0, -metrics.minRightBearing());
        QStyleOptionFrame option;
        initStyleOption(&option);
        const QSize text_size(text_width, metrics.height());
        return {style()->sizeFromContents(QStyle::CT_LineEdit, &option, text_size, this).width(),
                QLineEdit::sizeHint().height()};
    }
};

// A question before a send whose safe answer is Cancel, the default and
// the Escape button; true when the user chose yes.
bool AskOrCancel(QWidget& parent, const char* name, const QString& question, const QString& yes) {
    QMessageBox box(QMessageBox::Question, parent.windowTitle(), question, QMessageBox::NoButton, &parent);
    box.setObjectName(name);
    // The question may hold the server's words.
    box.setTextFormat(Qt::PlainText);
    const QPushButton* accept = box.addButton(yes, QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == accept;
}

}  // namespace

ComposeWindow::ComposeWindow(ComposeServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), runner_(new SendRunner(this)) {
    setObjectName("compose_window");
    if (!services_.open_dialog) services_.open_dialog = std::make_shared<FileOpenDialog>();
    if (!services_.new_send_job) services_.new_send_job = NewSocketSendJob;

    setWindowTitle("SMTP Client");
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    BuildControls();
    WatchControls();
    move(454, 112);
    // Files dropped on the window are attached.
    setAcceptDrops(true);

    connect(runner_, &SendRunner::Finished, this, &ComposeWindow::SendFinished);
    connect(send_button_, &QPushButton::clicked, this, &ComposeWindow::OnSendClicked);
    connect(file_button_, &QPushButton::clicked, this, &ComposeWindow::OnFileButtonClicked);
    connect(security_box_, &QComboBox::currentIndexChanged, this, &ComposeWindow::OnSecurityChanged);
    connect(account_combo_, &QComboBox::currentIndexChanged, this, &ComposeWindow::OnAccountChosen);
    progress_timer_.setInterval(kProgressIntervalMs);
    connect(&progress_timer_, &QTimer::timeout, this, &ComposeWindow::ShowProgress);
}

ComposeWindow::~ComposeWindow() { runner_->AbortAndWait(); }

void ComposeWindow::BuildControls() {
    group_box_ = new QGroupBox(this);
    group_box_->setObjectName("group_box");

    account_combo_ = new QComboBox(group_box_);
    account_combo_->setObjectName("account_combo");
    account_combo_->addItem(kNoAccount);
    host_edit_ = NewEdit(group_box_, "host_edit");
    port_edit_ = new PortEdit("25", group_box_);
    port_edit_->setObjectName("port_edit");
    port_edit_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    host_edit_->setMinimumWidth(kHostWidth);
    security_box_ = new QComboBox(group_box_);
    security_box_->setObjectName("security_box");
    // In the order of Security.
    security_box_->addItems({"None", "STARTTLS", "SSL/TLS"});
    username_edit_ = NewEdit(group_box_, "username_edit");
    password_edit_ = NewEdit(group_box_, "password_edit");
    password_edit_->setEchoMode(QLineEdit::Password);
    helo_name_edit_ = NewEdit(group_box_, "helo_name_edit", "anonymous");
    from_edit_ = NewEdit(group_box_, "from_edit");
    from_name_edit_ = NewEdit(group_box_, "from_name_edit");
    reply_to_edit_ = NewEdit(group_box_, "reply_to_edit");
    to_box_ = new HistoryComboBox(group_box_);
    to_box_->setObjectName("to_box");
    to_box_->setMinimumWidth(kFieldWidth);
    to_box_->SetKey(kRecipientHistoryKey);
    to_box_->set_root_key(kRecipientHistoryRoot);
    to_box_->SetRegistryFile(services_.registry_file);
    subject_edit_ = NewEdit(group_box_, "subject_edit");
    file_edit_ = NewEdit(group_box_, "file_edit");
    file_button_ = new QPushButton("...", group_box_);
    file_button_->setObjectName("file_button");
    file_button_->setFixedWidth(kFileButtonWidth);
    file_button_->setAutoDefault(false);
    text_radio_ = new QRadioButton("text/plain", group_box_);
    text_radio_->setObjectName("text_radio");
    text_radio_->setChecked(true);
    html_radio_ = new QRadioButton("text/html", group_box_);
    html_radio_->setObjectName("html_radio");
    both_radio_ = new QRadioButton("text/plain + text/html", group_box_);
    both_radio_->setObjectName("both_radio");
    body_edit_ = new QPlainTextEdit(group_box_);
    body_edit_->setObjectName("body_edit");
    body_edit_->setTabChangesFocus(true);
    body_edit_->setFixedHeight(kBodyHeight);
    send_button_ = new QPushButton("Send", group_box_);
    send_button_->setObjectName("send_button");
    send_button_->setDefault(true);

    auto* grid = new QGridLayout(group_box_);
    int row = 0;
    auto add_row = [&](const char* caption, QWidget* field, QLayout* field_layout = nullptr) {
        auto* label = new QLabel(caption, group_box_);
        label->setBuddy(field);
        grid->addWidget(label, row, 0);
        if (field_layout)
            grid->addLayout(field_layout, row, 1);
        else
            grid->addWidget(field, row, 1);
        ++row;
    };
    auto* host_port = new QHBoxLayout;
    host_port->addWidget(host_edit_, 1);
    host_port->addWidget(port_edit_);
    auto* security_label = new QLabel("Security", group_box_);
    security_label->setBuddy(security_box_);
    host_port->addWidget(security_label);
    host_port->addWidget(security_box_);
    account_label_ = new QLabel("Account", group_box_);
    account_label_->setBuddy(account_combo_);
    grid->addWidget(account_label_, row, 0);
    grid->addWidget(account_combo_, row++, 1);
    account_label_->hide();
    account_combo_->hide();
    add_row("Host : Port", host_edit_, host_port);
    add_row("Username (opt.)", username_edit_);
    add_row("Password (opt.)", password_edit_);
    add_row("HeloName", helo_name_edit_);
    add_row("From", from_edit_);
    add_row("From Display", from_name_edit_);
    add_row("Reply To", reply_to_edit_);
    add_row("To", to_box_);
    add_row("Subject", subject_edit_);
    grid->addWidget(file_button_, row, 2);
    add_row("File", file_edit_);
    add_row("Content Type", text_radio_);
    grid->addWidget(html_radio_, row++, 1);
    grid->addWidget(both_radio_, row++, 1);
    grid->addWidget(new QLabel("Body", group_box_), row++, 0, 1, 2);
    grid->addWidget(body_edit_, row++, 0, 1, 3);
    grid->addWidget(send_button_, row++, 0, 1, 3);

    status_bar_ = new QStatusBar(this);
    status_bar_->setObjectName("status_bar");
    status_bar_->setSizeGripEnabled(false);
    status_panel_ = new StatusPanel(status_bar_);
    status_panel_->setObjectName("status_panel");
    status_bar_->addWidget(status_panel_, 1);

    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(2, 2, 2, 0);
    form->setSpacing(0);
    form->addWidget(group_box_);
    form->addWidget(status_bar_);
    // Fixed size: the window takes the size its controls need.
    form->setSizeConstraint(QLayout::SetFixedSize);
}

void ComposeWindow::WatchControls() {
    for (QWidget* control : group_box_->findChildren<QWidget*>()) control->installEventFilter(this);
}

bool ComposeWindow::eventFilter(QObject* watched, QEvent* event) {
    auto* control = qobject_cast<QWidget*>(watched);
    if (!control || control->window() != this) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Enter presses "Send" everywhere but in the body, where it breaks the line.
        if (enter && control != body_edit_ && !body_edit_->isAncestorOf(control)) {
            send_button_->click();
            return true;
        }
        if (control == port_edit_ && !FilterPortKey(*key)) return true;
    } else if (event->type() == QEvent::FocusOut && control == from_edit_) {
        // Leaving the box, not the window or into its context menu.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) OnFromEditingFinished();
    }
    return QWidget::eventFilter(watched, event);
}

void ComposeWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_) return;
    shown_ = true;
    OnShow();
}

void ComposeWindow::closeEvent(QCloseEvent* event) {
    if (runner_->Busy()) {
        // The send is given up: its connection is closed and its objects freed.
        hide();
        progress_timer_.stop();
        runner_->AbortAndWait();
    }
    event->accept();
}

void ComposeWindow::OnShow() {
    try {
        to_box_->LoadHistory();
        LoadAccounts();
        RestoreSettings();
        // The profile fills only what the saved settings left empty.
        LoadProfileDefaults();
    } catch (const Error& e) {
        ShowError(FromUtf8(e.Message()));
    }
}

void ComposeWindow::LoadProfileDefaults() {
    ProfileDefaults(services_.registry_file, services_.user_name).LoadProfileDefaults(*this);
}

void ComposeWindow::SetHost(const std::string& text) { FillIfEmpty(host_edit_, text); }
void ComposeWindow::SetFrom(const std::string& text) { FillIfEmpty(from_edit_, text); }
void ComposeWindow::SetFromName(const std::string& text) { FillIfEmpty(from_name_edit_, text); }

void ComposeWindow::FillIfEmpty(QLineEdit* edit, const std::string& text) {
    if (edit->text().isEmpty()) edit->setText(FromUtf8(text));
}

WindowSettings ComposeWindow::Settings() const {
    WindowSettings s;
    s.host = host_edit_->text().toStdString();
    s.port = port_edit_->text().toStdString();
    s.security = security_box_->currentText().toStdString();
    s.username = username_edit_->text().toStdString();
    s.helo_name = helo_name_edit_->text().toStdString();
    s.from = from_edit_->text().toStdString();
    s.from_name = from_name_edit_->text().toStdString();
    for (const QRadioButton* radio : {text_radio_, html_radio_, both_radio_})
        if (radio->isChecked()) s.content_type = radio->text().toStdString();
    if (account_combo_->currentIndex() > 0) s.account = account_combo_->currentText().toStdString();
    return s;
}

void ComposeWindow::LoadAccounts() {
    std::optional<AccountsFile> file;
    std::vector<std::pair<std::string, AccountRequest>> accounts;
    QString problem;
    try {
        file = AccountsFile::LoadIfPresent(AccountsFile::DefaultPath(), std::nullopt);
        if (!file) return;
        for (const std::string& name : file->AccountNamesInFileOrder())
            accounts.emplace_back(name, AccountRequest::Of(*file, name));
    } catch (const Error& e) {
        // Only "None" then: no account of a file that cannot be used.
        accounts.clear();
        problem = FromUtf8(e.Message() + "; no account can be chosen");
    }
    accounts_ = std::move(accounts);
    for (const auto& account : accounts_) account_combo_->addItem(FromUtf8(account.first));
    account_label_->show();
    account_combo_->show();
    if (!problem.isEmpty()) status_bar_->showMessage(problem);
}

const AccountRequest* ComposeWindow::ChosenAccount() const {
    const int index = account_combo_->currentIndex();
    if (index <= 0 || index > static_cast<int>(accounts_.size())) return nullptr;
    return &accounts_[index - 1].second;
}

void ComposeWindow::OnAccountChosen(int /*index*/) {
    const AccountRequest* account = ChosenAccount();
    ShowPasswordSource();
    if (!account) return;  // "None" leaves the boxes as they are
    // The security first: its change puts its usual port in the port box.
    if (account->security) security_box_->setCurrentIndex(static_cast<int>(*account->security));
    if (account->port) port_edit_->setText(QString::number(*account->port));
    const std::pair<QLineEdit*, const std::optional<std::string>*> boxes[] = {
        {host_edit_, &account->host},
        {username_edit_, &account->username},
        {helo_name_edit_, &account->helo_name},
        {from_edit_, &account->from},
    };
    for (const auto& [edit, text] : boxes)
        if (*text) edit->setText(FromUtf8(**text));
    // Without a name of its own the account's From names the sender, as
    // for smtpclt-send.
    if (account->from_name)
        from_name_edit_->setText(FromUtf8(*account->from_name));
    else if (account->from)
        from_name_edit_->setText(FromUtf8(NameInAddress(*account->from)));
    // A password typed for another account must not go to this one.
    password_edit_->clear();
}

void ComposeWindow::ShowPasswordSource() {
    const AccountRequest* account = ChosenAccount();
    const bool command = account && (account->password_command || account->oauth_token_command);
    password_edit_->setPlaceholderText(command ? QStringLiteral("from the account's command") : QString());
}

void ComposeWindow::RestoreSettings() {
    const std::optional<WindowSettings> saved = WindowSettings::Load(services_.registry_file);
    if (!saved) return;
    // The security first: its change puts its usual port in the port box.
    const int security = security_box_->findText(FromUtf8(saved->security));
    if (security >= 0) security_box_->setCurrentIndex(security);
    const std::pair<QLineEdit*, const std::string*> boxes[] = {
        {host_edit_, &saved->host},         {port_edit_, &saved->port},
        {username_edit_, &saved->username}, {helo_name_edit_, &saved->helo_name},
        {from_edit_, &saved->from},         {from_name_edit_, &saved->from_name},
    };
    for (const auto& [edit, text] : boxes) edit->setText(FromUtf8(*text));
    // The caption names the choice; another text keeps the default.
    for (QRadioButton* radio : {text_radio_, html_radio_, both_radio_})
        if (FromUtf8(saved->content_type) == radio->text()) radio->setChecked(true);
    // The boxes hold what was sent with the account; they are not filled again.
    if (saved->account.empty()) return;
    const int account = account_combo_->findText(FromUtf8(saved->account));
    if (account > 0) {
        const QSignalBlocker quiet(account_combo_);
        account_combo_->setCurrentIndex(account);
        ShowPasswordSource();
        return;
    }
    // The reason the file cannot be used says more.
    if (status_bar_->currentMessage().isEmpty())
        status_bar_->showMessage(FromUtf8("the account '" + saved->account + "' is not in " +
                                          AccountsFile::DefaultPath() + " any more; none is chosen"));
}

void ComposeWindow::OnFromEditingFinished() {
    from_name_edit_->setText(FromUtf8(DisplayNameOfAddress(from_edit_->text().toStdString())));
}

bool ComposeWindow::FilterPortKey(const QKeyEvent& key) const {
    // The focus keys and Enter keep their meaning here as in every box;
    // Backspace and the keys that type no character (arrows, Delete, Home)
    // pass; of the characters only digits and dots do.
    switch (key.key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
            return true;
        default:
            break;
    }
    if (key.text().isEmpty()) return true;
    return HasOnlyDigitsAndDots(key.text().toStdString());
}

void ComposeWindow::OnFileButtonClicked() {
    // Whether the user confirmed is not examined: a cancel after an earlier
    // choice puts that choice back.
    OpenDialog& dialog = *services_.open_dialog;
    dialog.Execute(this);
    if (!dialog.file_names.isEmpty())
        file_edit_->setText(dialog.file_names.join(kFileSeparator));
    else if (!dialog.file_name.isEmpty())
        file_edit_->setText(dialog.file_name);
}

void ComposeWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedFiles(*event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void ComposeWindow::dropEvent(QDropEvent* event) {
    const QStringList files = DroppedFiles(*event->mimeData());
    if (files.isEmpty()) return;
    AddFiles(files);
    event->acceptProposedAction();
}

QStringList ComposeWindow::DroppedFiles(const QMimeData& data) {
    QStringList files;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile()) files << url.toLocalFile();
    return files;
}

void ComposeWindow::AddFiles(const QStringList& files) {
    QStringList all = AttachedFiles();
    for (const QString& file : files)
        if (!all.contains(file)) all << file;
    file_edit_->setText(all.join(kFileSeparator));
}

QStringList ComposeWindow::AttachedFiles() const {
    QStringList files;
    for (const QString& part : file_edit_->text().split(u';')) {
        const QString path = part.trimmed();
        if (!path.isEmpty()) files << path;
    }
    return files;
}

Security ComposeWindow::SelectedSecurity() const {
    return static_cast<Security>(std::max(security_box_->currentIndex(), 0));
}

void ComposeWindow::OnSecurityChanged() {
    port_edit_->setText(FromUtf8(PortForSecurity(port_edit_->text().toStdString(), SelectedSecurity())));
}

SendRequest ComposeWindow::Fields() const {
    SendRequest f;
    // The chosen account under the boxes, as smtpclt-send puts it under its
    // options: what has no box here (cafile, auth, header) comes from it.
    if (const AccountRequest* account = ChosenAccount()) account->ApplyTo(f);
    f.host = host_edit_->text().toStdString();
    f.port = PortNumber(port_edit_->text().toStdString());
    f.security = SelectedSecurity();
    f.username = username_edit_->text().toStdString();
    f.password = password_edit_->text().toStdString();
    f.helo_name = helo_name_edit_->text().toStdString();
    f.from = from_edit_->text().toStdString();
    f.from_name = from_name_edit_->text().toStdString();
    f.reply_to = reply_to_edit_->text().toStdString();
    f.to = to_box_->currentText().toStdString();
    f.subject = subject_edit_->text().toStdString();
    for (const QString& file : AttachedFiles()) f.attachments.push_back(file.toStdString());
    f.html = html_radio_->isChecked();
    QString body = body_edit_->toPlainText();
    body.replace(u'\n', QStringLiteral("\r\n"));
    if (both_radio_->isChecked()) {
        // The body is the HTML; the text part is made from it.
        f.html_body = body.toStdString();
        f.text_from_html = true;
    } else {
        f.body = body.toStdString();
    }
    return f;
}

bool ComposeWindow::Sending() const { return runner_->Busy(); }

void ComposeWindow::OnSendClicked() {
    if (runner_->Busy()) return;
    // A port no socket can take is refused here, before anything is saved.
    if (const auto problem = PortProblem(port_edit_->text().toStdString())) {
        status_panel_->SetText(FromUtf8(StatusTime()() + " : " + *problem));
        return;
    }
    std::optional<SendRequest> fields;
    std::string port_error;
    try {
        fields = Fields();
    } catch (const ConversionError& e) {
        port_error = e.Message();
    }
    // Asked before anything is saved or sent, so that Cancel leaves no trace;
    // not for a port text that fails the send anyway, as answering would be
    // in vain.
    if (fields && !MayGoWithoutAttachment(*fields)) return;
    // The history and the settings are saved before the send, whatever
    // becomes of it; a failure here stops the send before anything is built.
    if (!SaveHistoryAndSettings()) return;
    if (!fields) {
        // A port text that is no number ends the send as a failed send would.
        status_panel_->SetText(FromUtf8(StatusTime()() + " : " + port_error));
        return;
    }
    StartSend(std::move(*fields));
}

bool ComposeWindow::SaveHistoryAndSettings() {
    try {
        to_box_->SaveHistory();
        Settings().Save(services_.registry_file);
    } catch (const Error& e) {
        ShowError(FromUtf8(e.Message()));
        return false;
    } catch (const std::exception& e) {
        ShowError(QString::fromLocal8Bit(e.what()));
        return false;
    }
    return true;
}

bool ComposeWindow::MayGoWithoutAttachment(const SendRequest& fields) {
    if (!fields.attachments.empty() ||
        !SpeaksOfAttachment(fields.subject, fields.html_body.value_or(fields.body)))
        return true;
    const QString question = QStringLiteral("Send without an attachment?");
    if (services_.ask_send_without_attachment) return services_.ask_send_without_attachment(this, question);
    return AskOrCancel(*this, "send_without_attachment_box", question, "Send");
}

void ComposeWindow::StartSend(SendRequest fields) {
    std::unique_ptr<SendJob> job = services_.new_send_job();
    if (!job) return;
    // An empty password box takes the account's password or token, but only
    // for the account's own server: never for a host typed over it.
    const AccountRequest* account = ChosenAccount();
    if (account && fields.password.empty() && (account->password_command || account->oauth_token_command) &&
        (!account->host || fields.host == *account->host))
        job = NewAccountSendJob(std::move(job), *account, kSecretTimeout);
    send_button_->setEnabled(false);
    send_clock_.start();
    progress_timer_.start();
    sent_fields_ = fields;
    runner_->Start(std::move(job), std::move(fields), StatusTime());
}

void ComposeWindow::ShowProgress() {
    if (!runner_->Busy() || send_clock_.elapsed() < kProgressDelayMs) return;
    const SendProgress& progress = runner_->Progress();
    const QLocale& locale = services_.locale;
    QString text = "Sending...";
    if (progress.Written() > 0) {
        text += ' ' + locale.formattedDataSize(progress.Written(), 1);
        // The total is an estimate made before the send.
        if (progress.Expected() > 0)
            text += QString(" (%1%)").arg(
                std::min<std::int64_t>(progress.Written() * 100 / progress.Expected(), 99));
    }
    // A temporary message: the panel keeps the last outcome underneath.
    status_bar_->showMessage(text);
}

void ComposeWindow::SendFinished(const SendJobResult& result) {
    progress_timer_.stop();
    status_bar_->clearMessage();
    if (result.outcome) {
        const SendResult& outcome = *result.outcome;
        // The tooltip names whom a partial send missed, then the remedy.
        QString hint = FromUtf8(NotDeliveredLines(outcome.record));
        const QString remedy = FromUtf8(WindowHint(outcome.remedy));
        if (!remedy.isEmpty()) hint += (hint.isEmpty() ? "" : "\n") + remedy;
        status_panel_->SetText(FromUtf8(outcome.status_text), hint);
        WriteLog(outcome.record);
    }
    send_button_->setEnabled(true);
    if (!result.error.empty()) ShowError(FromUtf8(result.error));
    // Only a send refused for some of its recipients is offered again, never
    // an unknown outcome (its "." went unanswered): that message may have arrived.
    if (!result.outcome) return;
    const std::optional<SendToOthersOffer> offer = OfferToSendToOthers(sent_fields_, *result.outcome);
    if (!offer || !AskSendToOthers(FromUtf8(SendToOthersQuestion(*offer)))) return;
    SendRequest others = sent_fields_;
    others.rcpt_allowfails = true;
    StartSend(std::move(others));
}

void ComposeWindow::WriteLog(const DeliveryRecord& record) {
    QString note;
    try {
        const std::optional<DeliveryLogOptions> options = DefaultAccountLog(AccountsFile::DefaultPath());
        if (!options) return;
        DeliveryLog log(*options, [&note](const std::string& warning) { note = FromUtf8(warning); });
        log.Write(record);
    } catch (const Error& e) {
        note = FromUtf8(e.Message() + "; no log is written");
    }
    // Over the outcome for a while, never in a box: the log never stops a send.
    if (!note.isEmpty()) status_bar_->showMessage(note, kLogNoteMs);
}

bool ComposeWindow::AskSendToOthers(const QString& question) {
    if (services_.ask_send_to_others) return services_.ask_send_to_others(this, question);
    return AskOrCancel(*this, "send_to_others_box", question, "Send to the others");
}

StatusTimeSource ComposeWindow::StatusTime() const {
    // Copies: the worker thread must not reach into the window.
    return [now = services_.now, locale = services_.locale] {
        QDateTime moment = now ? now() : QDateTime::currentDateTime();
        return StatusTimeText(moment, locale).toStdString();
    };
}

void ComposeWindow::ShowError(const QString& message) {
    if (services_.show_error)
        services_.show_error(this, message);
    else
        QMessageBox::critical(this, QCoreApplication::applicationName(), message);
}

}  // namespace smtpclt::app
