// The window's "Security" choice: the usual port follows it, and a send over
// STARTTLS or TLS reaches a real server or reports the refused certificate.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdlib>

#include "app/SocketSendJob.h"
#include "app/qt/HistoryComboBox.h"
#include "app/qt/StatusPanel.h"
#include "app/qt/support/WindowFixture.h"
#include "common/RealSmtpServer.h"
#include "common/TestCertificates.h"

namespace smtpclt::app {

using smtp::Security;
using test::RealSmtpServer;
using test::ReceivedMessage;
using test::TestCertificates;

namespace {

// The time text that every expected status here begins with, so each whole status line can be
// written out in full.
const QString kNow = "09/03/2024 14:05:07";

// One shared certificate set serves every test here, so the authority file that is trusted and the
// localhost pair that the server presents always match.
const TestCertificates& Certs() { return TestCertificates::Shared(); }

using WindowSecurity = WindowFixture;

// Sends through real sockets instead of the fake job, so the TLS handshake and the login really
// take place.
class WindowSecurityEndToEnd : public WindowFixture {
protected:
    // The factory is swapped in the constructor, before Window() first builds the window, so the
    // window uses the socket job from its first send.
    WindowSecurityEndToEnd() { services_.new_send_job = NewSocketSendJob; }
    // Removing the variable keeps the trust set by one test from reaching the next; the
    // untrusted-certificate test depends on it being unset.
    ~WindowSecurityEndToEnd() override { unsetenv("SSL_CERT_FILE"); }

    // The window trusts the system's authorities only; here the test
    // authority stands in for them.
    static void TrustTestAuthority() { setenv("SSL_CERT_FILE", Certs().AuthorityFile().c_str(), 1); }

    // A server in the given mode ("starttls" or "implicit") that presents the localhost
    // certificate and refuses mail sent without TLS, so a message can only arrive after a
    // successful handshake.
    RealSmtpServer::Options TlsServerOptions(const char* mode) {
        RealSmtpServer::Options o;
        o.tls = mode;
        o.cert_file = Certs().Localhost().cert;
        o.key_file = Certs().Localhost().key;
        o.require_tls = true;
        return o;
    }

    // The security value is an index into security_box (1 for STARTTLS, 2 for SSL/TLS). It is
    // chosen before the port is typed, so swapping a usual port can never overwrite the server's
    // port. A null login leaves the user name and the password empty.
    void SendTo(int port, int security, const RealSmtpServer* login) {
        ComposeWindow& w = Window();
        FindControl<QComboBox>(w, "security_box")->setCurrentIndex(security);
        FindControl<QLineEdit>(w, "host_edit")->setText("localhost");
        FindControl<QLineEdit>(w, "port_edit")->setText(QString::number(port));
        FindControl<QLineEdit>(w, "helo_name_edit")->setText("client.test");
        FindControl<QLineEdit>(w, "from_edit")->setText("ann@example.com");
        FindControl<HistoryComboBox>(w, "to_box")->setEditText("bob@example.org");
        FindControl<QLineEdit>(w, "subject_edit")->setText("Minutes");
        FindControl<QPlainTextEdit>(w, "body_edit")->setPlainText("Hello Bob");
        if (login) {
            FindControl<QLineEdit>(w, "username_edit")->setText(QString::fromStdString(login->User()));
            FindControl<QLineEdit>(w, "password_edit")->setText(QString::fromStdString(login->Password()));
        }
        FindControl<QPushButton>(w, "send_button")->click();
        ASSERT_TRUE(WaitForSend());
    }
};

}  // namespace

// The security box lives in the server group and starts at "None". Each choice replaces a usual
// port with its own usual port, while a port the user typed stays.
TEST_F(WindowSecurity, ChoiceBesideThePortSwapsOnlyAUsualPort) {
    ComposeWindow& w = Window();
    ASSERT_NE(FindControl<QGroupBox>(w, "group_box")->findChild<QComboBox*>("security_box"), nullptr);
    EXPECT_EQ(FindControl<QComboBox>(w, "security_box")->count(), 3);
    EXPECT_EQ(FindControl<QComboBox>(w, "security_box")->itemText(0), "None");
    EXPECT_EQ(FindControl<QComboBox>(w, "security_box")->itemText(1), "STARTTLS");
    EXPECT_EQ(FindControl<QComboBox>(w, "security_box")->itemText(2), "SSL/TLS");
    EXPECT_EQ(FindControl<QComboBox>(w, "security_box")->currentIndex(), 0);
    EXPECT_EQ(w.Fields().security, Security::kNone);
    // The box counts as labelled only if some label in the group reads "Security" and has the box
    // as its buddy.
    bool labelled = false;
    for (QLabel* label : FindControl<QGroupBox>(w, "group_box")->findChildren<QLabel*>())
        labelled = labelled || (label->text() == "Security" &&
                                label->buddy() == FindControl<QComboBox>(w, "security_box"));
    EXPECT_TRUE(labelled);

    // Going from 25, the port for None, to STARTTLS gives 587, SSL/TLS then gives 465, and None
    // brings back 25.
    FindControl<QComboBox>(w, "security_box")->setCurrentIndex(1);
    EXPECT_EQ(FindControl<QLineEdit>(w, "port_edit")->text(), "587");
    EXPECT_EQ(w.Fields().security, Security::kStartTls);
    EXPECT_EQ(w.Fields().port, 587);
    FindControl<QComboBox>(w, "security_box")->setCurrentIndex(2);
    EXPECT_EQ(FindControl<QLineEdit>(w, "port_edit")->text(), "465");
    EXPECT_EQ(w.Fields().security, Security::kImplicitTls);
    FindControl<QComboBox>(w, "security_box")->setCurrentIndex(0);
    EXPECT_EQ(FindControl<QLineEdit>(w, "port_edit")->text(), "25");

    // A port of the user's own stays.
    FindControl<QLineEdit>(w, "port_edit")->setText("2525");
    // 2525 is no choice's usual port, so STARTTLS leaves it in place.
    FindControl<QComboBox>(w, "security_box")->setCurrentIndex(1);
    EXPECT_EQ(FindControl<QLineEdit>(w, "port_edit")->text(), "2525");
    EXPECT_EQ(w.Fields().security, Security::kStartTls);
    // The window never turns verification off.
    EXPECT_TRUE(w.Fields().verify_certificate);
}

TEST_F(WindowSecurityEndToEnd, StartTLSAndImplicitTLSWithLoginArrive) {
    TrustTestAuthority();
    // Each mode gets a fresh server, so Messages().at(0) is always the message from this round.
    for (int security : {1, 2}) {
        SCOPED_TRACE(security == 1 ? "STARTTLS" : "SSL/TLS");
        RealSmtpServer server(TlsServerOptions(security == 1 ? "starttls" : "implicit"));
        SendTo(server.Port(), security, &server);
        EXPECT_EQ(FindControl<StatusPanel>(*window_, "status_panel")->Text(), kNow + " : Message Sent!");
        ASSERT_TRUE(server.WaitForMessages(1));
        const ReceivedMessage m = server.Messages().at(0);
        EXPECT_EQ(m.auth_user, server.User());
        // A non-empty tls field shows that the message came over an encrypted session and not in
        // plain text.
        EXPECT_FALSE(m.tls.empty());
        EXPECT_EQ(m.rcpt_tos, (std::vector<std::string>{"bob@example.org"}));
    }
}

// The test authority is never trusted here, so the localhost certificate has no known issuer. The
// handshake fails, the panel shows the verify error, and the server receives nothing.
TEST_F(WindowSecurityEndToEnd, UntrustedCertificateIsTheStatusText) {
    RealSmtpServer server(TlsServerOptions("starttls"));
    SendTo(server.Port(), 1, &server);
    EXPECT_EQ(
        FindControl<StatusPanel>(*window_, "status_panel")->Text(),
        kNow + " : TLS handshake failed: certificate verify failed (unable to get local issuer certificate)");
    EXPECT_TRUE(server.Messages().empty());
}

}  // namespace smtpclt::app
