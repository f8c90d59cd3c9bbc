// The window's "Security" choice: the usual port follows it, and a send over
// STARTTLS or TLS reaches a real server or reports the refused certificate.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cstdlib>

#include "app/CoreSendJob.h"
#include "app/qt/HistoryComboBox.h"
#include "app/qt/StatusPanel.h"
#include "app/qt/support/WindowFixture.h"
#include "common/RealSmtpServer.h"
#include "common/TestCertificates.h"

namespace {

const QString kNow = "09/03/2024 14:05:07";

const TestCertificates& Certs() { return TestCertificates::Shared(); }

using WindowSecurity = WindowFixture;

class WindowSecurityEndToEnd : public WindowFixture {
protected:
    WindowSecurityEndToEnd() { services_.new_send_job = NewCoreSendJob; }
    ~WindowSecurityEndToEnd() override { unsetenv("SSL_CERT_FILE"); }

    // The window trusts the system's authorities only; here the test
    // authority stands in for them.
    static void TrustTestAuthority() { setenv("SSL_CERT_FILE", Certs().AuthorityFile().c_str(), 1); }

    RealSmtpServer::Options TLSServer(const char* mode) {
        RealSmtpServer::Options o;
        o.tls = mode;
        o.cert_file = Certs().Localhost().cert;
        o.key_file = Certs().Localhost().key;
        o.require_tls = true;
        return o;
    }

    void SendTo(int port, int security, const RealSmtpServer* login) {
        Tfrmsmtpclient& w = Window();
        w.cbsecurity->setCurrentIndex(security);
        w.txthost->setText("localhost");
        w.txtport->setText(QString::number(port));
        w.txtHeloName->setText("client.test");
        w.txtfrom->setText("ann@example.com");
        w.txtto->setEditText("bob@example.org");
        w.txtsubject->setText("Minutes");
        w.txtbody->setPlainText("Hello Bob");
        if (login) {
            w.txtusername->setText(QString::fromStdString(login->User()));
            w.txtpassword->setText(QString::fromStdString(login->Password()));
        }
        w.btnsend->click();
        ASSERT_TRUE(WaitForSend());
    }
};

}  // namespace

TEST_F(WindowSecurity, ChoiceBesideThePortSwapsOnlyAUsualPort) {
    Tfrmsmtpclient& w = Window();
    ASSERT_NE(w.GroupBox1->findChild<QComboBox*>("cbsecurity"), nullptr);
    EXPECT_EQ(w.cbsecurity->count(), 3);
    EXPECT_EQ(w.cbsecurity->itemText(0), "None");
    EXPECT_EQ(w.cbsecurity->itemText(1), "STARTTLS");
    EXPECT_EQ(w.cbsecurity->itemText(2), "SSL/TLS");
    EXPECT_EQ(w.cbsecurity->currentIndex(), 0);
    EXPECT_EQ(w.Fields().security, TIdSMTPSecurity::seNone);
    bool labelled = false;
    for (QLabel* label : w.GroupBox1->findChildren<QLabel*>())
        labelled = labelled || (label->text() == "Security" && label->buddy() == w.cbsecurity);
    EXPECT_TRUE(labelled);

    w.cbsecurity->setCurrentIndex(1);
    EXPECT_EQ(w.txtport->text(), "587");
    EXPECT_EQ(w.Fields().security, TIdSMTPSecurity::seStartTLS);
    EXPECT_EQ(w.Fields().port, "587");
    w.cbsecurity->setCurrentIndex(2);
    EXPECT_EQ(w.txtport->text(), "465");
    EXPECT_EQ(w.Fields().security, TIdSMTPSecurity::seImplicitTLS);
    w.cbsecurity->setCurrentIndex(0);
    EXPECT_EQ(w.txtport->text(), "25");

    // A port of the user's own stays.
    w.txtport->setText("2525");
    w.cbsecurity->setCurrentIndex(1);
    EXPECT_EQ(w.txtport->text(), "2525");
    EXPECT_EQ(w.Fields().security, TIdSMTPSecurity::seStartTLS);
    // The window never turns verification off.
    EXPECT_TRUE(w.Fields().verify_certificate);
}

TEST_F(WindowSecurityEndToEnd, StartTLSAndImplicitTLSWithLoginArrive) {
    TrustTestAuthority();
    for (int security : {1, 2}) {
        SCOPED_TRACE(security == 1 ? "STARTTLS" : "SSL/TLS");
        RealSmtpServer server(TLSServer(security == 1 ? "starttls" : "implicit"));
        SendTo(server.Port(), security, &server);
        EXPECT_EQ(window_->StatusPanel->Text(), kNow + " : Message Sent!");
        ASSERT_TRUE(server.WaitForMessages(1));
        const ReceivedMessage m = server.Messages().at(0);
        EXPECT_EQ(m.auth_user, server.User());
        EXPECT_FALSE(m.tls.empty());
        EXPECT_EQ(m.rcpt_tos, (std::vector<std::string>{"bob@example.org"}));
    }
}

TEST_F(WindowSecurityEndToEnd, UntrustedCertificateIsTheStatusText) {
    RealSmtpServer server(TLSServer("starttls"));
    SendTo(server.Port(), 1, &server);
    EXPECT_EQ(window_->StatusPanel->Text(),
              kNow + " : TLS handshake failed: certificate verify failed (unable to get local issuer certificate)");
    EXPECT_TRUE(server.Messages().empty());
}
