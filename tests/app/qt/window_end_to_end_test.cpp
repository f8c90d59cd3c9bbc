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
#include <regex>
#include <string>
#include <vector>

#include "app/SocketSendJob.h"
#include "app/qt/HistoryComboBox.h"
#include "app/qt/StatusPanel.h"
#include "app/qt/support/WindowFixture.h"
#include "common/FakeServer.h"
#include "common/RealSmtpServer.h"

namespace smtpclt::app {

using platform::WriteTextFile;
using test::FakeServer;
using test::RealSmtpServer;
using test::ReceivedMessage;
using test::ReceivedPart;

namespace {

// Every status text the tests expect begins with this prefix and " : ", whatever the outcome.
const QString kNow = "09/03/2024 14:05:07";

// A loopback port nothing listens on.
int ClosedPort() {
    // addr is zero-filled, so its port is 0 and the kernel picks a free loopback port on bind.
    // getsockname reads that port back. The socket is closed without ever listening, so a connect
    // to the port is refused.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    (void)::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    return ntohs(addr.sin_port);
}

// Shares Fill and Send among the tests; each test builds its own server.
class WindowEndToEnd : public WindowFixture {
protected:
    // Makes NewSocketSendJob the factory the window's Send uses, so messages really travel over
    // TCP to the loopback servers.
    WindowEndToEnd() { services_.new_send_job = NewSocketSendJob; }

    // The boxes of a plain message to the given port.
    void Fill(int port) {
        // Sets only host, port, HELO name, sender, display name, one recipient, subject and body.
        // Login, Reply-To, file and content type keep what the window already holds, and tests
        // overwrite single boxes after calling this.
        ComposeWindow& w = Window();
        FindControl<QLineEdit>(w, "host_edit")->setText("127.0.0.1");
        FindControl<QLineEdit>(w, "port_edit")->setText(QString::number(port));
        FindControl<QLineEdit>(w, "helo_name_edit")->setText("client.test");
        FindControl<QLineEdit>(w, "from_edit")->setText("ann@example.com");
        FindControl<QLineEdit>(w, "from_name_edit")->setText("Ann Example");
        FindControl<HistoryComboBox>(w, "to_box")->setEditText("bob@example.org");
        FindControl<QLineEdit>(w, "subject_edit")->setText("Minutes");
        FindControl<QPlainTextEdit>(w, "body_edit")->setPlainText("Hello Bob");
    }

    void Send() {
        // Clicks like a user, then blocks until the send job reports an outcome. ASSERT_TRUE in a
        // void helper returns only from the helper, so a failed wait still lets the calling test
        // run its own checks.
        FindControl<QPushButton>(*window_, "send_button")->click();
        ASSERT_TRUE(WaitForSend());
    }
};

// Covers one send that combines a login, Reply-To, two recipients, a binary attachment and
// non-ASCII text in display name, subject and body. Then checks the envelope, the decoded headers
// and the payloads as the real server recorded them.
TEST_F(WindowEndToEnd, MessageWithLoginAttachmentAndAccentsArrives) {
    RealSmtpServer server;
    const std::string file = dir_.Path("minutes.bin");
    std::string bytes;
    // 7 and 256 share no factor, so i * 7 % 256 visits all 256 byte values in each run of 256
    // steps. The 5000-byte file therefore holds every byte value, including NUL, CR, LF and bytes
    // above 127.
    for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 7 % 256);
    WriteTextFile(file, bytes);

    Fill(server.Port());
    ComposeWindow& w = *window_;
    FindControl<QLineEdit>(w, "username_edit")->setText(QString::fromStdString(server.User()));
    FindControl<QLineEdit>(w, "password_edit")->setText(QString::fromStdString(server.Password()));
    FindControl<QLineEdit>(w, "from_name_edit")->setText("J\u00f6rg Ma\u00df");
    FindControl<QLineEdit>(w, "reply_to_edit")->setText("replies@example.com");
    // A comma-separated list: the envelope must get both bare addresses, the second with its
    // display name stripped.
    FindControl<HistoryComboBox>(w, "to_box")->setEditText("bob@example.org, Carl <carl@example.org>");
    FindControl<QLineEdit>(w, "subject_edit")->setText("Gr\u00fc\u00dfe");
    FindControl<QLineEdit>(w, "file_edit")->setText(QString::fromStdString(file));
    // The body has a line holding only '.', which would end the DATA phase if sent unchanged, and
    // a letter that Latin-1 can carry.
    FindControl<QPlainTextEdit>(w, "body_edit")->setPlainText("Hello Bob,\n.\n\u00e4 line");
    Send();

    EXPECT_EQ(FindControl<StatusPanel>(w, "status_panel")->Text(), kNow + " : Message Sent!");
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
    ASSERT_TRUE(server.WaitForMessages(1));
    const ReceivedMessage m = server.Messages().at(0);
    EXPECT_EQ(m.mail_from, "ann@example.com");
    // Recipients appear in the order typed, with "Carl" dropped from the envelope.
    EXPECT_EQ(m.rcpt_tos, (std::vector<std::string>{"bob@example.org", "carl@example.org"}));
    EXPECT_EQ(m.auth_user, server.User());
    EXPECT_EQ(m.helo, "client.test");
    const ReceivedPart& top = m.Top();
    ASSERT_NE(top.Header("From"), nullptr);
    // The header decodes back to the typed name in UTF-8, followed by the address in angle
    // brackets. Unlike the ASCII name checked in the next test, it arrives without quotes.
    EXPECT_EQ(top.Header("From")->decoded, "J\xc3\xb6rg Ma\xc3\x9f <ann@example.com>");
    ASSERT_NE(top.Header("Reply-To"), nullptr);
    EXPECT_EQ(top.Header("Reply-To")->decoded, "replies@example.com");
    ASSERT_NE(top.Header("Subject"), nullptr);
    EXPECT_EQ(top.Header("Subject")->decoded,
              "Gr\xc3\xbc\xc3\x9f"
              "e");
    // The attachment makes the top part multipart. The body is the text/plain part that has no
    // filename.
    EXPECT_TRUE(top.is_multipart);
    bool text_found = false;
    for (const ReceivedPart& part : m.parts) {
        if (part.content_type != "text/plain" || !part.filename.empty()) continue;
        text_found = true;
        // Latin-1 on the wire, CR LF line breaks, the lone dot kept.
        EXPECT_EQ(part.payload.substr(0, 26), "Hello Bob,\r\n.\r\n\xe4 line\r\n");
    }
    EXPECT_TRUE(text_found) << m.data;
    // The raw message must declare Latin-1, matching the single-byte form of the letter expected
    // in the payload above.
    EXPECT_NE(m.data.find("charset=\"iso-8859-1\""), std::string::npos) << m.data.substr(0, 1500);
    const ReceivedPart* attachment = m.Attachment("minutes.bin");
    ASSERT_NE(attachment, nullptr);
    // The file must come back byte for byte, so any line-ending or charset conversion of the
    // attachment fails here.
    EXPECT_EQ(attachment->payload, bytes);
    // The history was saved on the way.
    EXPECT_EQ(FindControl<HistoryComboBox>(w, "to_box")->itemText(0),
              "bob@example.org, Carl <carl@example.org>");
}

// A password without a user name must not log in. The euro sign lies outside Latin-1, so subject
// and body must switch to UTF-8.
TEST_F(WindowEndToEnd, HtmlBodyBeyondLatin1WithoutLoginNorReplyTo) {
    RealSmtpServer server;
    Fill(server.Port());
    FindControl<QLineEdit>(*window_, "password_edit")->setText("ignored without a user name");
    FindControl<QRadioButton>(*window_, "html_radio")->setChecked(true);
    FindControl<QLineEdit>(*window_, "subject_edit")->setText("5 \u20ac");
    FindControl<QPlainTextEdit>(*window_, "body_edit")->setPlainText("<p>\u20ac</p>");
    Send();
    EXPECT_EQ(FindControl<StatusPanel>(*window_, "status_panel")->Text(), kNow + " : Message Sent!");
    ASSERT_TRUE(server.WaitForMessages(1));
    const ReceivedMessage m = server.Messages().at(0);
    EXPECT_EQ(m.auth_user, "");
    // The whole recorded session is searched, so even an attempted AUTH command fails this check,
    // not only a successful login.
    EXPECT_EQ(m.session.find("AUTH"), std::string::npos);
    EXPECT_EQ(m.Top().content_type, "text/html");
    // An empty Reply-To box leaves the header out entirely, while the ASCII display name from Fill
    // arrives quoted.
    EXPECT_EQ(m.Top().Header("Reply-To"), nullptr);
    EXPECT_EQ(m.Top().Header("From")->decoded, "\"Ann Example\" <ann@example.com>");
    // With no file and a single body, the message is one part, not multipart.
    EXPECT_FALSE(m.Top().is_multipart);
    // What ISO-8859-1 cannot carry goes as UTF-8.
    EXPECT_EQ(m.Top().charset, "utf-8");
    EXPECT_EQ(m.Top().Header("Subject")->decoded, "5 \xe2\x82\xac");
    EXPECT_EQ(m.Top().payload.substr(0, 10), "<p>\xe2\x82\xac</p>");
}

// The third content type: the HTML goes last, the one readers prefer, after
// a plain-text part made from it, its link listed under the text.
TEST_F(WindowEndToEnd, HtmlWithTextMadeFromItArrivesAsAlternative) {
    RealSmtpServer server;
    Fill(server.Port());
    // The anchor gives the plain-text rendering something to list: its text stays in the line with
    // a reference number, and the URL follows below.
    const std::string html = R"(<p>Hello <b>world</b> <a href="https://example.org/">link</a></p>)";
    FindControl<QRadioButton>(*window_, "both_radio")->setChecked(true);
    FindControl<QPlainTextEdit>(*window_, "body_edit")->setPlainText(QString::fromStdString(html));
    Send();
    EXPECT_EQ(FindControl<StatusPanel>(*window_, "status_panel")->Text(), kNow + " : Message Sent!");
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
    ASSERT_TRUE(server.WaitForMessages(1));
    const ReceivedMessage m = server.Messages().at(0);
    // Python's email package read it as the alternative and its two parts.
    ASSERT_EQ(m.parts.size(), 3u) << m.data;
    EXPECT_EQ(m.Top().content_type, "multipart/alternative") << m.data;
    EXPECT_TRUE(m.Top().defects.empty()) << m.data;
    EXPECT_EQ(m.Top().Header("Subject")->decoded, "Minutes");
    const ReceivedPart& text = m.parts[1];
    const ReceivedPart& rich = m.parts[2];
    EXPECT_EQ(text.content_type, "text/plain");
    EXPECT_EQ(rich.content_type, "text/html");
    // Both alternatives are views of the body. A filename or an attachment disposition on either
    // would turn it into a file instead.
    for (const ReceivedPart* part : {&text, &rich}) {
        EXPECT_TRUE(part->filename.empty()) << m.data;
        EXPECT_NE(part->disposition, "attachment") << m.data;
        EXPECT_TRUE(part->defects.empty()) << m.data;
    }
    EXPECT_EQ(text.payload, "Hello world link [1]\r\n\r\n[1] https://example.org/\r\n");
    // The HTML part is the body exactly as typed plus one CR LF.
    EXPECT_EQ(rich.payload, html + "\r\n");
}

TEST_F(WindowEndToEnd, EveryMessageCarriesItsOwnMessageId) {
    // Two sends from the window: each message has exactly one Message-ID,
    // in the sender's domain, and no two are alike.
    RealSmtpServer server;
    Fill(server.Port());
    // The second send starts only after the first has finished, because Send waits for an outcome.
    Send();
    Send();
    ASSERT_TRUE(server.WaitForMessages(2));
    std::vector<std::string> ids;
    for (const ReceivedMessage& m : server.Messages()) {
        int count = 0;
        for (const auto& header : m.Top().headers) count += header.name == "Message-ID" ? 1 : 0;
        EXPECT_EQ(count, 1) << m.data;
        ASSERT_NE(m.Top().Header("Message-ID"), nullptr);
        ids.push_back(m.Top().Header("Message-ID")->decoded);
        // Shape: '<', a run of letters a–z and digits 2–7, a dot, exactly 26 such characters, then
        // '@' and the domain of the From address that Fill set.
        EXPECT_TRUE(std::regex_match(ids.back(), std::regex(R"(<[a-z2-7]+\.[a-z2-7]{26}@example\.com>)")))
            << ids.back();
        EXPECT_TRUE(m.Top().defects.empty());
    }
    ASSERT_EQ(ids.size(), 2u);
    // Both messages come from the same window and sender, so this catches an ID that does not vary
    // per message.
    EXPECT_NE(ids[0], ids[1]);
}

// Three failures on one window with no server running: a refused connect, a port with a dot, and
// an empty port.
TEST_F(WindowEndToEnd, RefusedConnectionAndBadPortTextsGiveTheirStatusTexts) {
    Fill(ClosedPort());
    Send();
    EXPECT_EQ(FindControl<StatusPanel>(*window_, "status_panel")->Text(),
              kNow + " : Socket Error # 10061 Connection refused.");
    // LineText equals Text here because the message has only one line.
    EXPECT_EQ(FindControl<StatusPanel>(*window_, "status_panel")->LineText(),
              kNow + " : Socket Error # 10061 Connection refused.");

    // The port box's key filter lets dots through, so "2.5" can reach a send. It must be rejected
    // as a whole rather than cut down to 2.
    FindControl<QLineEdit>(*window_, "port_edit")->setText("2.5");
    Send();
    EXPECT_EQ(FindControl<StatusPanel>(*window_, "status_panel")->Text(),
              kNow + " : '2.5' is not a valid integer value");

    FindControl<QLineEdit>(*window_, "port_edit")->clear();
    // A fresh recipient shows, through the history, whether the To box was saved before the port
    // check failed.
    FindControl<HistoryComboBox>(*window_, "to_box")->setEditText("someone@example.org");
    Send();
    EXPECT_EQ(FindControl<StatusPanel>(*window_, "status_panel")->Text(),
              kNow + " : '' is not a valid integer value");
    EXPECT_EQ(FindControl<HistoryComboBox>(*window_, "to_box")->itemText(0), "someone@example.org")
        << "history saved first";
    // All three failures reach the status panel and none reaches the error box.
    EXPECT_TRUE(errors_.isEmpty());
}

// A From value with text after the closing '>' is rejected before any connection. The error box
// gets the parser's message, and the status panel keeps what it held.
TEST_F(WindowEndToEnd, MalformedAddressGoesToTheErrorBoxAndNothingIsSent) {
    RealSmtpServer server;
    Fill(server.Port());
    FindControl<StatusPanel>(*window_, "status_panel")->SetText("earlier");
    FindControl<QLineEdit>(*window_, "from_edit")->setText("Ann <ann@example.com> x@y");
    Send();
    EXPECT_EQ(errors_, QStringList{"@ Outside address"});
    EXPECT_EQ(FindControl<StatusPanel>(*window_, "status_panel")->Text(), "earlier");
    // Even after a short wait, the server must have no message.
    EXPECT_FALSE(server.WaitForMessages(1, 300));
}

// The fake server accepts the connection but stays silent, so the job is stuck waiting for the
// greeting when the window closes.
TEST_F(WindowEndToEnd, ClosingWhileTheServerIsSilentAbortsAtOnce) {
    FakeServer server;
    server.Silent(10000);
    server.Start();
    Fill(server.Port());
    // Clicked directly rather than through Send, which would wait for an outcome the silent server
    // never gives.
    FindControl<QPushButton>(*window_, "send_button")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.Connections() == 1; }, 5000));
    // A short pause lets the job get past the connect and into waiting for the reply.
    QTest::qWait(100);
    EXPECT_TRUE(window_->Sending());
    // close must be accepted, and the send must already be over when close returns.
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
    // Any line is taken as EHLO, and RSET is expected before MAIL FROM. After the 354 reply the
    // server goes silent without reading, so the DATA writes fill the socket buffers and block.
    server.Send("220 fake").ReadLine().Send("250 ok").Expect("RSET").Send("250 ok");
    server.ExpectPrefix("MAIL FROM:").Send("250 ok").ExpectPrefix("RCPT TO:").Send("250 ok");
    server.Expect("DATA").Send("354 go on").Silent(10000);
    server.Start();
    Fill(server.Port());
    FindControl<QLineEdit>(*window_, "file_edit")->setText(QString::fromStdString(file));
    FindControl<QPushButton>(*window_, "send_button")->click();
    // Waits for a percentage in the status bar, the progress shown while the file is being
    // written.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return FindControl<QStatusBar>(*window_, "status_bar")->currentMessage().contains("%"); },
        5000))
        << FindControl<QStatusBar>(*window_, "status_bar")->currentMessage().toStdString();
    EXPECT_TRUE(FindControl<QStatusBar>(*window_, "status_bar")->currentMessage().startsWith("Sending... "));
    // Closing in the middle of a blocked write must still end the send before close returns.
    EXPECT_TRUE(window_->close());
    EXPECT_FALSE(window_->Sending());
    server.Wait();
    EXPECT_TRUE(errors_.isEmpty());
}

}  // namespace

}  // namespace smtpclt::app
