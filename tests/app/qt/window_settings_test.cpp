// The window remembers its server and sender boxes from one start to the
// next (never the password), the profile fills only what is still empty,
// and several files go out as attachments: typed with ";", chosen in the
// dialog or dropped on the window.
#include <QComboBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <optional>

#include "app/SocketSendJob.h"
#include "app/WindowSettings.h"
#include "app/qt/HistoryComboBox.h"
#include "app/qt/support/WindowFixture.h"
#include "common/RealSmtpServer.h"
#include "platform/RegFile.h"

namespace smtpclt::app {

using platform::ReadTextFile;
using platform::WriteTextFile;
using test::RealSmtpServer;
using test::ReceivedMessage;
using test::ReceivedPart;

namespace {

// Adds a helper that fills and sends every remembered box, and one that reopens the window on the
// same registry_ store.
class WindowSettingsTest : public WindowFixture {
protected:
    // STARTTLS is chosen first, so the swap to its usual port happens before the port box is
    // overwritten with 2587. The password is filled too, so the tests can check that it is never
    // stored.
    void FillAndSend() {
        ComposeWindow& w = Window();
        FindControl<QComboBox>(w, "security_box")->setCurrentText("STARTTLS");
        FindControl<QLineEdit>(w, "host_edit")->setText("smtp.example.org");
        FindControl<QLineEdit>(w, "port_edit")->setText("2587");
        FindControl<QLineEdit>(w, "username_edit")->setText("ann");
        FindControl<QLineEdit>(w, "password_edit")->setText("pass-word-9");
        FindControl<QLineEdit>(w, "helo_name_edit")->setText("laptop.test");
        FindControl<QLineEdit>(w, "from_edit")->setText("ann@example.org");
        FindControl<QLineEdit>(w, "from_name_edit")->setText("Ann \u00c5berg");
        FindControl<QRadioButton>(w, "html_radio")->setChecked(true);
        FindControl<HistoryComboBox>(w, "to_box")->setEditText("bob@example.org");
        FindControl<QPushButton>(w, "send_button")->click();
        ASSERT_TRUE(WaitForSend());
    }

    // A second start of the window on the same store.
    ComposeWindow& Restart() {
        // The old window is destroyed before Window() builds a new one that reads the same store.
        // A reference from an earlier Restart is no longer valid after this.
        window_.reset();
        return Window();
    }
};

TEST_F(WindowSettingsTest, SendStoresTheBoxesAndTheNextStartRestoresThem) {
    FillAndSend();
    // The raw store text is searched, so the password may appear nowhere in it, under any key.
    const std::string store = ReadTextFile(registry_);
    EXPECT_EQ(store.find("pass-word-9"), std::string::npos) << store;
    ASSERT_EQ(jobs_->fields.size(), 1u);

    ComposeWindow& w = Restart();
    // An empty errors_ after the restart shows that loading the stored settings raised no error
    // box.
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
    EXPECT_EQ(FindControl<QComboBox>(w, "security_box")->currentText(), "STARTTLS");
    EXPECT_EQ(FindControl<QLineEdit>(w, "host_edit")->text(), "smtp.example.org");
    EXPECT_EQ(FindControl<QLineEdit>(w, "port_edit")->text(), "2587");
    EXPECT_EQ(FindControl<QLineEdit>(w, "username_edit")->text(), "ann");
    EXPECT_TRUE(FindControl<QLineEdit>(w, "password_edit")->text().isEmpty());
    EXPECT_EQ(FindControl<QLineEdit>(w, "helo_name_edit")->text(), "laptop.test");
    EXPECT_EQ(FindControl<QLineEdit>(w, "from_edit")->text(), "ann@example.org");
    EXPECT_EQ(FindControl<QLineEdit>(w, "from_name_edit")->text(), "Ann \u00c5berg");
    EXPECT_TRUE(FindControl<QRadioButton>(w, "html_radio")->isChecked());
    // The history is kept as before, beside the settings.
    EXPECT_EQ(FindControl<HistoryComboBox>(w, "to_box")->itemText(0), "bob@example.org");
}

// Each content type is stored by its caption and comes back at the next
// start; a stored text the window does not know keeps the default.
TEST_F(WindowSettingsTest, ContentTypeRoundTripsByItsCaption) {
    // A send is what stores the settings, so the both_radio choice is saved by its caption.
    ComposeWindow& first = Window();
    FindControl<QLineEdit>(first, "host_edit")->setText("smtp.example.org");
    FindControl<QRadioButton>(first, "both_radio")->setChecked(true);
    FindControl<HistoryComboBox>(first, "to_box")->setEditText("bob@example.org");
    FindControl<QPushButton>(first, "send_button")->click();
    ASSERT_TRUE(WaitForSend());
    const std::optional<WindowSettings> stored = WindowSettings::Load(registry_);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->content_type, "text/plain + text/html");

    ComposeWindow& second = Restart();
    EXPECT_TRUE(FindControl<QRadioButton>(second, "both_radio")->isChecked());
    EXPECT_FALSE(FindControl<QRadioButton>(second, "text_radio")->isChecked());
    EXPECT_FALSE(FindControl<QRadioButton>(second, "html_radio")->isChecked());

    // Each text is saved over the store in turn: two near misses of the caption and an empty one.
    // Each falls back to text_radio, while the host from the same store still loads, so an unknown
    // content type spoils nothing else.
    for (const char* unknown : {"text/plain+text/html", "multipart/alternative", ""}) {
        WindowSettings saved = *stored;
        saved.content_type = unknown;
        saved.Save(registry_);
        ComposeWindow& w = Restart();
        EXPECT_TRUE(FindControl<QRadioButton>(w, "text_radio")->isChecked()) << unknown;
        EXPECT_FALSE(FindControl<QRadioButton>(w, "both_radio")->isChecked()) << unknown;
        EXPECT_EQ(FindControl<QLineEdit>(w, "host_edit")->text(), "smtp.example.org") << unknown;
    }
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
}

// Saved settings come first; the mail profile fills the boxes left empty.
TEST_F(WindowSettingsTest, ProfileFillsOnlyTheBoxesLeftEmpty) {
    PrepareMailProfile();
    // The saved settings hold a host, a port, a security choice and a content type but no sender,
    // so the profile fills the sender address and name, while the saved host wins over the
    // profile.
    WindowSettings saved;
    saved.host = "saved.example.org";
    saved.port = "25";
    saved.security = "None";
    saved.content_type = "text/plain";
    saved.Save(registry_);

    ComposeWindow& w = Window();
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
    EXPECT_EQ(FindControl<QLineEdit>(w, "host_edit")->text(), "saved.example.org");
    EXPECT_EQ(FindControl<QLineEdit>(w, "from_edit")->text(), "ann@x");
    EXPECT_EQ(FindControl<QLineEdit>(w, "from_name_edit")->text(), "Ann");
    EXPECT_TRUE(FindControl<QRadioButton>(w, "text_radio")->isChecked());
}

// Typed with ";", chosen together in the dialog, or dropped: every file
// arrives through a real server, byte for byte.
TEST_F(WindowSettingsTest, SeveralAttachmentsArriveThroughARealServer) {
    // The real socket job and a real server check that the bytes arrive, not just the request.
    services_.new_send_job = NewSocketSendJob;
    RealSmtpServer server;
    std::vector<std::string> files;
    // Four files of 3000 to 3003 bytes, each with a pattern set by n, so swapped or truncated
    // attachments fail the comparison.
    for (int n = 0; n < 4; ++n) {
        std::string bytes;
        for (int i = 0; i < 3000 + n; ++i) bytes += static_cast<char>((i * (n + 3)) % 256);
        files.push_back(dir_.Path("part" + std::to_string(n) + ".bin"));
        WriteTextFile(files.back(), bytes);
    }
    ComposeWindow& w = Window();
    auto* file_edit = FindControl<QLineEdit>(w, "file_edit");
    // Two typed, then two chosen in the dialog replace them...
    dialog_->file_names = {QString::fromStdString(files[0]), QString::fromStdString(files[1])};
    // The button takes the dialog's two names and writes them into the file box, joined by "; ".
    FindControl<QPushButton>(w, "file_button")->click();
    EXPECT_EQ(file_edit->text(), QString::fromStdString(files[0] + "; " + files[1]));
    // ...and two dropped are added (one of them twice: kept once).
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(QString::fromStdString(files[2])),
                     QUrl::fromLocalFile(QString::fromStdString(files[3])),
                     QUrl::fromLocalFile(QString::fromStdString(files[1]))});
    // The enter event is checked on its own, because accepting it is what lets a real drag go on
    // to a drop.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &drop);
    // The drop adds the two new files after those already there; the repeated files[1] is not
    // added a second time.
    EXPECT_EQ(file_edit->text(),
              QString::fromStdString(files[0] + "; " + files[1] + "; " + files[2] + "; " + files[3]));

    // Security keeps its default of None, so the plain local server takes the message.
    FindControl<QLineEdit>(w, "host_edit")->setText("127.0.0.1");
    FindControl<QLineEdit>(w, "port_edit")->setText(QString::number(server.Port()));
    FindControl<QLineEdit>(w, "from_edit")->setText("ann@example.com");
    FindControl<HistoryComboBox>(w, "to_box")->setEditText("bob@example.org");
    FindControl<QLineEdit>(w, "subject_edit")->setText("Four files");
    FindControl<QPlainTextEdit>(w, "body_edit")->setPlainText("See attached.");
    FindControl<QPushButton>(w, "send_button")->click();
    ASSERT_TRUE(WaitForSend());
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
    ASSERT_TRUE(server.WaitForMessages(1));
    const ReceivedMessage m = server.Messages().at(0);
    for (const std::string& file : files) {
        // Each attachment is looked up by the file's base name, the text after the last '/'.
        const std::string name = file.substr(file.rfind('/') + 1);
        const ReceivedPart* part = m.Attachment(name);
        ASSERT_NE(part, nullptr) << name;
        // The payload is compared with the file as read back from disk, so every one of the bytes
        // must match.
        EXPECT_EQ(part->payload, ReadTextFile(file)) << name;
    }
}

}  // namespace

}  // namespace smtpclt::app
