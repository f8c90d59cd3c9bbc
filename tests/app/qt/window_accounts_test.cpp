// The window's account box: the accounts of the accounts file (the one
// smtpclt-send reads) fill the server and sender boxes, their password
// command gives the login's password at Send, and the choice comes back at
// the next start.
#include <signal.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <filesystem>
#include <string>

#include "app/SocketSendJob.h"
#include "app/qt/HistoryComboBox.h"
#include "app/qt/StatusPanel.h"
#include "app/qt/support/WindowFixture.h"
#include "common/RealSmtpServer.h"
#include "platform/RegFile.h"

namespace smtpclt::app {

using platform::ReadTextFile;
using platform::WriteTextFile;
using test::RealSmtpServer;
using test::ReceivedMessage;

namespace {

const QString kNow = "09/03/2024 14:05:07";

class WindowAccounts : public WindowFixture {
protected:
    // An executable script in the scratch folder; its path.
    std::string Script(const std::string& name, const std::string& body) {
        const std::string path = dir_.Path(name);
        WriteTextFile(path, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0700);
        return path;
    }

    // Two accounts, "work" first although "home" sorts before it; work's
    // password comes from a script.
    void WriteTwoAccounts(int work_port) {
        WriteAccounts("[account work]\nhost = 127.0.0.1\nport = " + std::to_string(work_port) +
                      "\nuser = tester\nfrom = Ann Work <ann@work.test>\npassword_command = " +
                      Script("password.sh", "echo 's3cret!'\n") +
                      "\n\n[account home]\nhost = mail.home.test\ntls = implicit\nhelo = laptop.home.test\n"
                      "from = ann@home.test\nfrom_name = Ann at Home\n");
    }

    QComboBox& Accounts() { return *FindControl<QComboBox>(Window(), "account_combo"); }
    QString Box(const char* name) { return FindControl<QLineEdit>(Window(), name)->text(); }
    QString Note() { return FindControl<QStatusBar>(Window(), "status_bar")->currentMessage(); }

    void FillMessage() {
        FindControl<HistoryComboBox>(Window(), "to_box")->setEditText("bob@example.org");
        FindControl<QLineEdit>(Window(), "subject_edit")->setText("Minutes");
        FindControl<QPlainTextEdit>(Window(), "body_edit")->setPlainText("Hello Bob");
    }
    void Send() {
        FindControl<QPushButton>(Window(), "send_button")->click();
        ASSERT_TRUE(WaitForSend());
    }
    ComposeWindow& Restart() {
        window_.reset();
        return Window();
    }
};

TEST_F(WindowAccounts, ChoosingAnAccountFillsWhatItGivesAndNoneLeavesTheBoxes) {
    WriteTwoAccounts(2525);
    QComboBox& accounts = Accounts();
    EXPECT_TRUE(accounts.isVisible());
    ASSERT_EQ(accounts.count(), 3);
    EXPECT_EQ(accounts.itemText(0), "None");
    EXPECT_EQ(accounts.itemText(1), "work") << "the file's order";
    EXPECT_EQ(accounts.itemText(2), "home");
    EXPECT_EQ(accounts.currentText(), "None");

    FindControl<QLineEdit>(Window(), "password_edit")->setText("typed for another server");
    FindControl<QLineEdit>(Window(), "reply_to_edit")->setText("replies@example.org");
    // Chosen from the keyboard, as a user would.
    accounts.setFocus();
    QTest::keyClick(&accounts, Qt::Key_Down);
    ASSERT_EQ(accounts.currentText(), "work");
    EXPECT_EQ(Box("host_edit"), "127.0.0.1");
    EXPECT_EQ(Box("port_edit"), "2525");
    EXPECT_EQ(FindControl<QComboBox>(Window(), "security_box")->currentText(), "None");
    EXPECT_EQ(Box("username_edit"), "tester");
    EXPECT_EQ(Box("from_edit"), "Ann Work <ann@work.test>");
    EXPECT_EQ(Box("from_name_edit"), "Ann Work") << "the name its From gives";
    EXPECT_EQ(Box("helo_name_edit"), "anonymous") << "not given: stays";
    EXPECT_EQ(Box("reply_to_edit"), "replies@example.org");
    EXPECT_TRUE(Box("password_edit").isEmpty()) << "a password typed before never goes to the account";
    EXPECT_TRUE(FindControl<QLineEdit>(Window(), "password_edit")->isEnabled());
    EXPECT_FALSE(FindControl<QLineEdit>(Window(), "password_edit")->placeholderText().isEmpty());

    // Implicit TLS without a port: the usual port 465, as smtpclt-send takes it.
    accounts.setCurrentIndex(2);
    EXPECT_EQ(Box("host_edit"), "mail.home.test");
    EXPECT_EQ(Box("port_edit"), "465");
    EXPECT_EQ(FindControl<QComboBox>(Window(), "security_box")->currentText(), "SSL/TLS");
    EXPECT_EQ(Box("helo_name_edit"), "laptop.home.test");
    EXPECT_EQ(Box("from_edit"), "ann@home.test");
    EXPECT_EQ(Box("from_name_edit"), "Ann at Home");
    EXPECT_EQ(Box("username_edit"), "tester") << "not given: stays";
    EXPECT_TRUE(FindControl<QLineEdit>(Window(), "password_edit")->isEnabled());
    EXPECT_TRUE(FindControl<QLineEdit>(Window(), "password_edit")->placeholderText().isEmpty());

    FindControl<QLineEdit>(Window(), "host_edit")->setText("typed.example");
    accounts.setCurrentIndex(0);
    EXPECT_EQ(Box("host_edit"), "typed.example");
    EXPECT_EQ(Box("port_edit"), "465");
    EXPECT_EQ(Box("from_edit"), "ann@home.test");
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
}

// The password comes from the account's command on the send's worker
// thread: the script waits for a file the test writes only once the click
// has returned, so a command run on the window's thread would hang the
// test (until the script gives up and the login fails).
TEST_F(WindowAccounts, SendLogsInWithThePasswordOfTheAccountsCommand) {
    RealSmtpServer::Options options;
    options.auth_required = true;
    RealSmtpServer server(options);
    const std::string go = dir_.Path("go");
    WriteAccounts("[account work]\nhost = 127.0.0.1\nport = " + std::to_string(server.Port()) +
                  "\nuser = " + server.User() + "\nfrom = ann@work.test\npassword_command = " +
                  Script("password.sh", "i=0\nwhile [ ! -e '" + go +
                                            "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
                                            "[ -e '" +
                                            go +
                                            "' ] || exit 1\n"
                                            "echo '" +
                                            server.Password() + "'\n"));
    services_.new_send_job = NewSocketSendJob;
    Accounts().setCurrentIndex(1);
    FillMessage();
    FindControl<QPushButton>(Window(), "send_button")->click();
    EXPECT_TRUE(window_->Sending());
    WriteTextFile(go, "");
    ASSERT_TRUE(WaitForSend());

    EXPECT_EQ(FindControl<StatusPanel>(Window(), "status_panel")->Text(), kNow + " : Message Sent!");
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
    ASSERT_TRUE(server.WaitForMessages(1));
    const ReceivedMessage m = server.Messages().at(0);
    EXPECT_EQ(m.auth_user, server.User());
    EXPECT_EQ(m.mail_from, "ann@work.test");
    // Never shown nor stored.
    EXPECT_TRUE(Box("password_edit").isEmpty());
    EXPECT_EQ(ReadTextFile(registry_).find(server.Password()), std::string::npos);
    EXPECT_FALSE(FindControl<StatusPanel>(Window(), "status_panel")
                     ->toolTip()
                     .contains(QString::fromStdString(server.Password())));
}

// The command runs only when the password box is empty and the host box
// still names the account's server; a failing one stops the send with its
// reason, which names the file's line and never a secret.
TEST_F(WindowAccounts, TheCommandRunsOnlyForTheAccountsServerWithAnEmptyPasswordBox) {
    const std::string ran = dir_.Path("ran");
    WriteAccounts("[account work]\nhost = smtp.work.test\nuser = ann\npassword_command = " +
                  Script("password.sh", "echo x >> '" + ran + "'\necho from-command\n") +
                  "\n[account broken]\nhost = smtp.work.test\nuser = ann\npassword_command = " +
                  Script("fails.sh", "exit 3\n") + "\n");
    struct Case {
        int account;
        const char* host;      // typed over the account's; nullptr: the account's
        const char* password;  // typed into the box
        std::string sent_password;
        bool command_ran;
    } cases[] = {
        {1, nullptr, "", "from-command", true},
        {1, nullptr, "typed", "typed", false},
        {1, "elsewhere.test", "", "", false},
        {0, nullptr, "", "", false},
    };
    FillMessage();
    for (const Case& c : cases) {
        std::filesystem::remove(ran);
        jobs_->fields.clear();
        Accounts().setCurrentIndex(c.account);
        if (c.host) FindControl<QLineEdit>(Window(), "host_edit")->setText(c.host);
        FindControl<QLineEdit>(Window(), "password_edit")->setText(c.password);
        Send();
        ASSERT_EQ(jobs_->fields.size(), 1u) << c.account << c.password;
        EXPECT_EQ(jobs_->fields[0].password, c.sent_password) << c.account << c.password;
        EXPECT_EQ(std::filesystem::exists(ran), c.command_ran) << c.account << c.password;
        FindControl<QLineEdit>(Window(), "host_edit")->setText("smtp.work.test");
    }
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();

    jobs_->fields.clear();
    Accounts().setCurrentIndex(2);
    Send();
    EXPECT_TRUE(jobs_->fields.empty()) << "nothing is sent without the password";
    ASSERT_EQ(errors_.size(), 1);
    EXPECT_EQ(errors_[0].toStdString(), config_dir_ +
                                            "/smtpclt/accounts.conf:8: password_command: "
                                            "the command failed (exit status 3)");
}

// Closing the window stops a command still running, with its process
// group: it never reaches its end, which it would if the close waited for it.
TEST_F(WindowAccounts, ClosingTheWindowStopsARunningCommand) {
    const std::string pid_file = dir_.Path("pid");
    const std::string finished = dir_.Path("finished");
    WriteAccounts("[account work]\nhost = smtp.work.test\nuser = ann\npassword_command = " +
                  Script("slow.sh", "echo $$ > '" + pid_file +
                                        "'\ni=0\nwhile [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done\n"
                                        "touch '" +
                                        finished + "'\necho late\n") +
                  "\n");
    Accounts().setCurrentIndex(1);
    FillMessage();
    FindControl<QPushButton>(Window(), "send_button")->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return std::filesystem::exists(pid_file) && std::filesystem::file_size(pid_file) > 0; }, 5000));
    const pid_t shell = std::stoi(ReadTextFile(pid_file));
    EXPECT_TRUE(window_->close());
    EXPECT_FALSE(window_->Sending());
    EXPECT_FALSE(std::filesystem::exists(finished));
    // The script's shell is gone or a zombie left to whoever reaps orphans.
    const auto gone = [shell] {
        if (::kill(shell, 0) != 0) return true;
        const std::string stat = ReadTextFile("/proc/" + std::to_string(shell) + "/stat");
        const std::size_t end = stat.rfind(')');
        return end != std::string::npos && stat.compare(end, 3, ") Z") == 0;
    };
    EXPECT_TRUE(QTest::qWaitFor(gone, 5000));
    EXPECT_FALSE(std::filesystem::exists(finished));
    EXPECT_TRUE(jobs_->fields.empty()) << "nothing sent";
}

TEST_F(WindowAccounts, TheChoiceSurvivesANewWindowUntilItsAccountIsGone) {
    WriteTwoAccounts(2525);
    Accounts().setCurrentIndex(2);
    FindControl<QLineEdit>(Window(), "port_edit")->setText("2465");
    FillMessage();
    Send();

    Restart();
    EXPECT_EQ(Accounts().currentText(), "home");
    EXPECT_EQ(Box("host_edit"), "mail.home.test");
    EXPECT_EQ(Box("port_edit"), "2465") << "the boxes as sent, not filled again";
    EXPECT_TRUE(Note().isEmpty()) << Note().toStdString();

    WriteAccounts("[account work]\nhost = smtp.work.test\n");
    Restart();
    EXPECT_EQ(Accounts().currentText(), "None");
    EXPECT_EQ(Accounts().count(), 2);
    EXPECT_EQ(Box("host_edit"), "mail.home.test");
    EXPECT_EQ(Note().toStdString(), "the account 'home' is not in " + config_dir_ +
                                        "/smtpclt/accounts.conf any more; none is chosen");
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
}

// A file the window cannot use offers only "None" and says why; without a
// file there is no account box at all.
TEST_F(WindowAccounts, AnUnusableFileOffersOnlyNoneAndSaysWhy) {
    const std::string file = config_dir_ + "/smtpclt/accounts.conf";
    struct Case {
        std::string text;  // empty: no file
        int mode;
        std::string note;
    } cases[] = {
        {"", 0600, ""},
        {"[account work]\nhost smtp.work.test\n", 0600,
         file + ":2: expected 'name = value' or '[account NAME]'; no account can be chosen"},
        {"[account work]\nport = 99999\n", 0600,
         file + ":2: port: 99999 is not between 1 and 65535; no account can be chosen"},
        {"[account work]\nhost = h.test\npassword_command = pass mail\n", 0644,
         file +
             ": holds a password or token command and has mode 0644; it must be yours and readable by "
             "you alone (chmod 600 '" +
             file + "'); no account can be chosen"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(file);
        if (!c.text.empty()) {
            WriteAccounts(c.text);
            ::chmod(file.c_str(), c.mode);
        }
        Restart();
        EXPECT_EQ(Accounts().isVisible(), !c.text.empty()) << c.text;
        EXPECT_EQ(Accounts().count(), 1) << c.text;
        EXPECT_EQ(Note().toStdString(), c.note);
        EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
    }
}

}  // namespace

}  // namespace smtpclt::app
