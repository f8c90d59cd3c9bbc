#include "app/qt/ComposeWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ComposeRules.h"
#include "app/CoreSendJob.h"
#include "app/qt/HistoryComboBox.h"
#include "app/qt/OpenDialog.h"
#include "app/qt/SendRunner.h"
#include "app/qt/StatusPanel.h"
#include "app/qt/StatusTimeText.h"
#include "platform/Exception.h"

namespace {

// Design sizes of the controls, in pixels.
constexpr int kFieldWidth = 169;
constexpr int kPortWidth = 40;
constexpr int kFileButtonWidth = 25;
constexpr int kBodyHeight = 88;
// Progress shows only for a send that takes more than a moment.
constexpr int kProgressDelayMs = 500;
constexpr int kProgressIntervalMs = 200;

QLineEdit* NewEdit(QWidget* parent, const char* name, const QString& text = {}) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    edit->setMinimumWidth(kFieldWidth);
    return edit;
}

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

Tfrmsmtpclient::Tfrmsmtpclient(TComposeServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), runner_(new TSendRunner(this)) {
    setObjectName("frmsmtpclient");
    if (!services_.open_dialog) services_.open_dialog = std::make_shared<TFileOpenDialog>();
    if (!services_.new_send_job) services_.new_send_job = NewCoreSendJob;

    setWindowTitle("SMTP Client");
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    BuildControls();
    WatchControls();
    move(454, 112);

    connect(runner_, &TSendRunner::Finished, this, &Tfrmsmtpclient::SendFinished);
    connect(btnsend, &QPushButton::clicked, this, &Tfrmsmtpclient::btnsendClick);
    connect(btnfile, &QPushButton::clicked, this, &Tfrmsmtpclient::btnfileClick);
    connect(cbsecurity, &QComboBox::currentIndexChanged, this, &Tfrmsmtpclient::cbsecurityChange);
    progress_timer_.setInterval(kProgressIntervalMs);
    connect(&progress_timer_, &QTimer::timeout, this, &Tfrmsmtpclient::ShowProgress);
}

Tfrmsmtpclient::~Tfrmsmtpclient() { runner_->AbortAndWait(); }

void Tfrmsmtpclient::BuildControls() {
    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName("GroupBox1");

    txthost = NewEdit(GroupBox1, "txthost");
    txtport = NewEdit(GroupBox1, "txtport", "25");
    txtport->setMinimumWidth(kPortWidth);
    txtport->setFixedWidth(kPortWidth);
    txthost->setMinimumWidth(kFieldWidth - kPortWidth - 6);
    cbsecurity = new QComboBox(GroupBox1);
    cbsecurity->setObjectName("cbsecurity");
    // In the order of TIdSMTPSecurity.
    cbsecurity->addItems({"None", "STARTTLS", "SSL/TLS"});
    txtusername = NewEdit(GroupBox1, "txtusername");
    txtpassword = NewEdit(GroupBox1, "txtpassword");
    txtpassword->setEchoMode(QLineEdit::Password);
    txtHeloName = NewEdit(GroupBox1, "txtHeloName", "anonymous");
    txtfrom = NewEdit(GroupBox1, "txtfrom");
    txtfromname = NewEdit(GroupBox1, "txtfromname");
    txtreplyto = NewEdit(GroupBox1, "txtreplyto");
    txtto = new THistoryComboBox(GroupBox1);
    txtto->setObjectName("txtto");
    txtto->setMinimumWidth(kFieldWidth);
    txtto->SetKey(kRecipientHistoryKey);
    txtto->SetRootKey(kRecipientHistoryRoot);
    txtto->SetRegistryFile(services_.registry_file);
    txtsubject = NewEdit(GroupBox1, "txtsubject");
    txtfile = NewEdit(GroupBox1, "txtfile");
    btnfile = new QPushButton("...", GroupBox1);
    btnfile->setObjectName("btnfile");
    btnfile->setFixedWidth(kFileButtonWidth);
    btnfile->setAutoDefault(false);
    rbtext = new QRadioButton("text/plain", GroupBox1);
    rbtext->setObjectName("rbtext");
    rbtext->setChecked(true);
    rbhtml = new QRadioButton("text/html", GroupBox1);
    rbhtml->setObjectName("rbhtml");
    txtbody = new QPlainTextEdit(GroupBox1);
    txtbody->setObjectName("txtbody");
    txtbody->setTabChangesFocus(true);
    txtbody->setFixedHeight(kBodyHeight);
    btnsend = new QPushButton("Send", GroupBox1);
    btnsend->setObjectName("btnsend");
    btnsend->setDefault(true);

    auto* grid = new QGridLayout(GroupBox1);
    int row = 0;
    auto add_row = [&](const char* caption, QWidget* field, QLayout* field_layout = nullptr) {
        auto* label = new QLabel(caption, GroupBox1);
        label->setBuddy(field);
        grid->addWidget(label, row, 0);
        if (field_layout)
            grid->addLayout(field_layout, row, 1);
        else
            grid->addWidget(field, row, 1);
        ++row;
    };
    auto* host_port = new QHBoxLayout;
    host_port->addWidget(txthost, 1);
    host_port->addWidget(txtport);
    auto* security_label = new QLabel("Security", GroupBox1);
    security_label->setBuddy(cbsecurity);
    host_port->addWidget(security_label);
    host_port->addWidget(cbsecurity);
    add_row("Host : Port", txthost, host_port);
    add_row("Username (opt.)", txtusername);
    add_row("Password (opt.)", txtpassword);
    add_row("HeloName", txtHeloName);
    add_row("From", txtfrom);
    add_row("From Display", txtfromname);
    add_row("Reply To", txtreplyto);
    add_row("To", txtto);
    add_row("Subject", txtsubject);
    grid->addWidget(btnfile, row, 2);
    add_row("File", txtfile);
    add_row("Content Type", rbtext);
    grid->addWidget(rbhtml, row++, 1);
    grid->addWidget(new QLabel("Body", GroupBox1), row++, 0, 1, 2);
    grid->addWidget(txtbody, row++, 0, 1, 3);
    grid->addWidget(btnsend, row++, 0, 1, 3);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    StatusPanel = new TStatusPanel(StatusBar1);
    StatusPanel->setObjectName("StatusPanel0");
    StatusBar1->addWidget(StatusPanel, 1);

    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(2, 2, 2, 0);
    form->setSpacing(0);
    form->addWidget(GroupBox1);
    form->addWidget(StatusBar1);
    // Fixed size: the window takes the size its controls need.
    form->setSizeConstraint(QLayout::SetFixedSize);
}

void Tfrmsmtpclient::WatchControls() {
    for (QWidget* control : GroupBox1->findChildren<QWidget*>()) control->installEventFilter(this);
}

bool Tfrmsmtpclient::eventFilter(QObject* watched, QEvent* event) {
    auto* control = qobject_cast<QWidget*>(watched);
    if (!control || control->window() != this) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Enter presses "Send" everywhere but in the body, where it breaks the line.
        if (enter && control != txtbody && !txtbody->isAncestorOf(control)) {
            btnsend->click();
            return true;
        }
        if (control == txtport && !txtportKeyPress(*key)) return true;
    } else if (event->type() == QEvent::FocusOut && control == txtfrom) {
        // Leaving the box, not the window or into its context menu.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) txtfromExit();
    }
    return QWidget::eventFilter(watched, event);
}

void Tfrmsmtpclient::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_) return;
    shown_ = true;
    FormShow();
}

void Tfrmsmtpclient::closeEvent(QCloseEvent* event) {
    if (runner_->Busy()) {
        // The send is given up: its connection is closed and its objects freed.
        hide();
        progress_timer_.stop();
        runner_->AbortAndWait();
    }
    event->accept();
}

void Tfrmsmtpclient::FormShow() {
    try {
        txtto->LoadHistory();
        LoadProfileDefaults();
    } catch (const EException& e) {
        ShowError(FromUtf8(e.Message()));
    }
}

void Tfrmsmtpclient::LoadProfileDefaults() {
    TProfileDefaults(services_.registry_file, services_.user_name).LoadProfileDefaults(*this);
}

void Tfrmsmtpclient::SetHost(const std::string& text) { txthost->setText(FromUtf8(text)); }
void Tfrmsmtpclient::SetFrom(const std::string& text) { txtfrom->setText(FromUtf8(text)); }
void Tfrmsmtpclient::SetFromName(const std::string& text) { txtfromname->setText(FromUtf8(text)); }

void Tfrmsmtpclient::txtfromExit() {
    txtfromname->setText(FromUtf8(DisplayNameOfAddress(txtfrom->text().toStdString())));
}

bool Tfrmsmtpclient::txtportKeyPress(const QKeyEvent& key) const {
    // Backspace and the keys that type no character (arrows, Delete, Home)
    // pass; of the characters only digits and dots do.
    if (key.key() == Qt::Key_Backspace || key.key() == Qt::Key_Delete) return true;
    if (key.text().isEmpty()) return true;
    return HasOnlyDigitsAndDots(key.text().toStdString());
}

void Tfrmsmtpclient::btnfileClick() {
    // Whether the user confirmed is not examined: a cancel after an earlier
    // choice puts that choice back.
    services_.open_dialog->Execute(this);
    if (!services_.open_dialog->file_name.isEmpty()) txtfile->setText(services_.open_dialog->file_name);
}

TIdSMTPSecurity Tfrmsmtpclient::Security() const {
    return static_cast<TIdSMTPSecurity>(std::max(cbsecurity->currentIndex(), 0));
}

void Tfrmsmtpclient::cbsecurityChange() {
    txtport->setText(FromUtf8(PortForSecurity(txtport->text().toStdString(), Security())));
}

TSendFields Tfrmsmtpclient::Fields() const {
    TSendFields f;
    f.host = txthost->text().toStdString();
    f.port = txtport->text().toStdString();
    f.security = Security();
    f.username = txtusername->text().toStdString();
    f.password = txtpassword->text().toStdString();
    f.helo_name = txtHeloName->text().toStdString();
    f.from = txtfrom->text().toStdString();
    f.from_name = txtfromname->text().toStdString();
    f.reply_to = txtreplyto->text().toStdString();
    f.to = txtto->currentText().toStdString();
    f.subject = txtsubject->text().toStdString();
    if (!txtfile->text().isEmpty()) f.attachments.push_back(txtfile->text().toStdString());
    f.html = !rbtext->isChecked();
    QString body = txtbody->toPlainText();
    body.replace(u'\n', QStringLiteral("\r\n"));
    f.body = body.toStdString();
    return f;
}

bool Tfrmsmtpclient::Sending() const { return runner_->Busy(); }

void Tfrmsmtpclient::btnsendClick() {
    if (runner_->Busy()) return;
    // The history is saved first, whatever becomes of the send; a failure
    // here stops the send before anything is built.
    try {
        txtto->SaveHistory();
    } catch (const EException& e) {
        ShowError(FromUtf8(e.Message()));
        return;
    } catch (const std::exception& e) {
        ShowError(QString::fromLocal8Bit(e.what()));
        return;
    }
    std::unique_ptr<TSendJob> job = services_.new_send_job();
    if (!job) return;
    btnsend->setEnabled(false);
    send_clock_.start();
    progress_timer_.start();
    runner_->Start(std::move(job), Fields(), StatusTime());
}

void Tfrmsmtpclient::ShowProgress() {
    if (!runner_->Busy() || send_clock_.elapsed() < kProgressDelayMs) return;
    const TSendProgress& progress = runner_->Progress();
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
    StatusBar1->showMessage(text);
}

void Tfrmsmtpclient::SendFinished(const TSendJobResult& result) {
    progress_timer_.stop();
    StatusBar1->clearMessage();
    if (result.status_text) StatusPanel->SetText(FromUtf8(*result.status_text));
    btnsend->setEnabled(true);
    if (!result.error.empty()) ShowError(FromUtf8(result.error));
}

TStatusTime Tfrmsmtpclient::StatusTime() const {
    // Copies: the worker thread must not reach into the window.
    return [now = services_.now, locale = services_.locale] {
        QDateTime moment = now ? now() : QDateTime::currentDateTime();
        return StatusTimeText(moment, locale).toStdString();
    };
}

void Tfrmsmtpclient::ShowError(const QString& message) {
    if (services_.show_error)
        services_.show_error(this, message);
    else
        QMessageBox::critical(this, QCoreApplication::applicationName(), message);
}

