// The window against real servers on loopback: fill the widgets, press "Send",
// and check what the server received and what the status bar says.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>

#include "app/CoreSendJob.h"
#include "app/qt/HistoryComboBox.h"
#include "app/qt/StatusPanel.h"
#include "app/qt/support/WindowFixture.h"
#include "common/FakeServer.h"
#include "common/RealSmtpServer.h"

namespace {

const QString kNow = "09/03/2024 14:05:07";

// A loopback port nothing listens on.
int ClosedPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    return ntohs(addr.sin_port);
}

class WindowEndToEnd : public WindowFixture {
protected:
    WindowEndToEnd() { services_.new_send_job = NewCoreSendJob; }

    // The boxes of a plain message to the given port.
    void Fill(int port) {
        Tfrmsmtpclient& w = Window();
        w.txthost->setText("127.0.0.1");
        w.txtport->setText(QString::number(port));
        w.txtHeloName->setText("client.test");
        w.txtfrom->setText("ann@example.com");
        w.txtfromname->setText("Ann Example");
        w.txtto->setEditText("bob@example.org");
        w.txtsubject->setText("Minutes");
        w.txtbody->setPlainText("Hello Bob");
    }

    void Send() {
        window_->btnsend->click();
        ASSERT_TRUE(WaitForSend());
    }
};

TEST_F(WindowEndToEnd, MessageWithLoginAttachmentAndAccentsArrives) {
    RealSmtpServer server;
    const std::string file = dir_.Path("minutes.bin");
    std::string bytes;
    for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 7 % 256);
    WriteTextFile(file, bytes);

    Fill(server.Port());
    Tfrmsmtpclient& w = *window_;
    w.txtusername->setText(QString::fromStdString(server.User()));
    w.txtpassword->setText(QString::fromStdString(server.Password()));
    w.txtfromname->setText("J\u00f6rg Ma\u00df");
    w.txtreplyto->setText("replies@example.com");
    w.txtto->setEditText("bob@example.org, Carl <carl@example.org>");
    w.txtsubject->setText("Gr\u00fc\u00dfe");
    w.txtfile->setText(QString::fromStdString(file));
    w.txtbody->setPlainText("Hello Bob,\n.\n\u00e4 line");
    Send();

    EXPECT_EQ(w.StatusPanel->Text(), kNow + " : Message Sent!");
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
    ASSERT_TRUE(server.WaitForMessages(1));
    const ReceivedMessage m = server.Messages().at(0);
    EXPECT_EQ(m.mail_from, "ann@example.com");
    EXPECT_EQ(m.rcpt_tos, (std::vector<std::string>{"bob@example.org", "carl@example.org"}));
    EXPECT_EQ(m.auth_user, server.User());
    EXPECT_EQ(m.helo, "client.test");
    const ReceivedPart& top = m.Top();
    ASSERT_NE(top.Header("From"), nullptr);
    EXPECT_EQ(top.Header("From")->decoded, "J\xc3\xb6rg Ma\xc3\x9f <ann@example.com>");
    ASSERT_NE(top.Header("Reply-To"), nullptr);
    EXPECT_EQ(top.Header("Reply-To")->decoded, "replies@example.com");
    ASSERT_NE(top.Header("Subject"), nullptr);
    EXPECT_EQ(top.Header("Subject")->decoded, "Gr\xc3\xbc\xc3\x9f" "e");
    EXPECT_TRUE(top.is_multipart);
    bool text_found = false;
    for (const ReceivedPart& part : m.parts) {
        if (part.content_type != "text/plain" || !part.filename.empty()) continue;
        text_found = true;
        // Latin-1 on the wire, CR LF line breaks, the lone dot kept.
        EXPECT_EQ(part.payload.substr(0, 26), "Hello Bob,\r\n.\r\n\xe4 line\r\n");
    }
    EXPECT_TRUE(text_found) << m.data;
    EXPECT_NE(m.data.find("charset=\"iso-8859-1\""), std::string::npos) << m.data.substr(0, 1500);
    const ReceivedPart* attachment = m.Attachment("minutes.bin");
    ASSERT_NE(attachment, nullptr);
    EXPECT_EQ(attachment->payload, bytes);
    // The history was saved on the way.
    EXPECT_EQ(w.txtto->itemText(0), "bob@example.org, Carl <carl@example.org>");
}

TEST_F(WindowEndToEnd, HtmlBodyBeyondLatin1WithoutLoginNorReplyTo) {
    RealSmtpServer server;
    Fill(server.Port());
    window_->txtpassword->setText("ignored without a user name");
    window_->rbhtml->setChecked(true);
    window_->txtsubject->setText("5 \u20ac");
    window_->txtbody->setPlainText("<p>\u20ac</p>");
    Send();
    EXPECT_EQ(window_->StatusPanel->Text(), kNow + " : Message Sent!");
    ASSERT_TRUE(server.WaitForMessages(1));
    const ReceivedMessage m = server.Messages().at(0);
    EXPECT_EQ(m.auth_user, "");
    EXPECT_EQ(m.session.find("AUTH"), std::string::npos);
    EXPECT_EQ(m.Top().content_type, "text/html");
    EXPECT_EQ(m.Top().Header("Reply-To"), nullptr);
    EXPECT_EQ(m.Top().Header("From")->decoded, "\"Ann Example\" <ann@example.com>");
    EXPECT_FALSE(m.Top().is_multipart);
    // What ISO-8859-1 cannot carry goes as UTF-8.
    EXPECT_EQ(m.Top().charset, "utf-8");
    EXPECT_EQ(m.Top().Header("Subject")->decoded, "5 \xe2\x82\xac");
    EXPECT_EQ(m.Top().payload.substr(0, 10), "<p>\xe2\x82\xac</p>");
}

TEST_F(WindowEndToEnd, RefusedConnectionAndBadPortTextsGiveTheirStatusTexts) {
    Fill(ClosedPort());
    Send();
    EXPECT_EQ(window_->StatusPanel->Text(), kNow + " : Socket Error # 10061\r\nConnection refused.");
    EXPECT_EQ(window_->StatusPanel->LineText(), kNow + " : Socket Error # 10061 Connection refused.");

    window_->txtport->setText("2.5");
    Send();
    EXPECT_EQ(window_->StatusPanel->Text(), kNow + " : '2.5' is not a valid integer value");

    window_->txtport->clear();
    window_->txtto->setEditText("someone@example.org");
    Send();
    EXPECT_EQ(window_->StatusPanel->Text(), kNow + " : '' is not a valid integer value");
    EXPECT_EQ(window_->txtto->itemText(0), "someone@example.org") << "history saved first";
    EXPECT_TRUE(errors_.isEmpty());
}

TEST_F(WindowEndToEnd, MalformedAddressGoesToTheErrorBoxAndNothingIsSent) {
    RealSmtpServer server;
    Fill(server.Port());
    window_->StatusPanel->SetText("earlier");
    window_->txtfrom->setText("Ann <ann@example.com> x@y");
    Send();
    EXPECT_EQ(errors_, QStringList{"@ Outside address"});
    EXPECT_EQ(window_->StatusPanel->Text(), "earlier");
    EXPECT_FALSE(server.WaitForMessages(1, 300));
}

TEST_F(WindowEndToEnd, ClosingWhileTheServerIsSilentAbortsAtOnce) {
    FakeServer server;
    server.Silent(10000);
    server.Start();
    Fill(server.Port());
    window_->btnsend->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.Connections() == 1; }, 5000));
    QTest::qWait(100);
    EXPECT_TRUE(window_->Sending());
    EXPECT_TRUE(window_->close());
    EXPECT_FALSE(window_->Sending());
    server.Wait();
    EXPECT_EQ(server.Received(), "") << "nothing after an abort, QUIT included";
    EXPECT_TRUE(errors_.isEmpty());
}

TEST_F(WindowEndToEnd, LargeFileShowsProgressAndClosingAbortsTheWrite) {
    // More than the loopback socket buffers hold, to a server that stops reading.
    const std::string file = dir_.Path("big.bin");
    WriteTextFile(file, std::string(24 * 1024 * 1024, 'x'));
    FakeServer server;
    server.Send("220 fake").ReadLine().Send("250 ok").Expect("RSET").Send("250 ok");
    server.ExpectPrefix("MAIL FROM:").Send("250 ok").ExpectPrefix("RCPT TO:").Send("250 ok");
    server.Expect("DATA").Send("354 go on").Silent(10000);
    server.Start();
    Fill(server.Port());
    window_->txtfile->setText(QString::fromStdString(file));
    window_->btnsend->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window_->StatusBar1->currentMessage().contains("%"); }, 5000))
        << window_->StatusBar1->currentMessage().toStdString();
    EXPECT_TRUE(window_->StatusBar1->currentMessage().startsWith("Sending... "));
    EXPECT_TRUE(window_->close());
    EXPECT_FALSE(window_->Sending());
    server.Wait();
    EXPECT_TRUE(errors_.isEmpty());
}

}  // namespace
