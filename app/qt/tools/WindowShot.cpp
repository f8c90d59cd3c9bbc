// Takes the picture of the window the README shows: the window with sample
// texts, grabbed from the screen (run it under Xvfb: scripts/screenshot.sh).
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "app/qt/ComposeWindow.h"
#include "app/qt/FindControl.h"
#include "app/qt/HistoryComboBox.h"
#include "app/qt/StatusPanel.h"
#include "app/qt/StatusTimeText.h"

using smtpclt::app::ComposeServices;
using smtpclt::app::ComposeWindow;
using smtpclt::app::FindControl;
using smtpclt::app::HistoryComboBox;
using smtpclt::app::StatusPanel;
using smtpclt::app::StatusTimeText;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s picture.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const QString picture = QString::fromLocal8Bit(argv[1]);

    // A store of its own: the user's history stays out of the picture.
    QTemporaryDir scratch;
    // A fixed clock, a fixed locale and an empty user name keep the machine and the moment of the
    // run out of the picture.
    ComposeServices services;
    services.registry_file = QDir(scratch.path()).filePath("registry.reg").toStdString();
    services.user_name = [] { return std::string(); };
    services.now = [] { return QDateTime(QDate(2024, 3, 9), QTime(14, 5, 7)); };
    services.locale = QLocale(QLocale::English, QLocale::UnitedKingdom);
    ComposeWindow window(services);
    window.move(0, 0);
    window.show();

    // Controls are found by object name. FindControl throws std::logic_error when one is missing,
    // and the uncaught exception ends the program before any picture is taken.
    FindControl<QLineEdit>(window, "host_edit")->setText("mail.example.com");
    FindControl<QLineEdit>(window, "from_edit")->setText("ann@example.com");
    FindControl<QLineEdit>(window, "from_name_edit")->setText("Ann Example");
    FindControl<HistoryComboBox>(window, "to_box")->setEditText("bob@example.org");
    FindControl<QLineEdit>(window, "subject_edit")->setText("Minutes of Monday");
    FindControl<QLineEdit>(window, "file_edit")->setText("/home/ann/minutes.pdf");
    FindControl<QPlainTextEdit>(window, "body_edit")
        ->setPlainText("Hello Bob,\n\nthe minutes are attached.\n\nAnn");
    // The status text is built the way a send builds it: the short date, then the long time (since
    // 14:05:07 is not midnight), then the outcome.
    FindControl<StatusPanel>(window, "status_panel")
        ->SetText(StatusTimeText(services.now(), services.locale) + " : Message Sent!");

    // Stays 1 unless the save succeeds, so a failed grab or save reports failure.
    int result = 1;
    // The grab waits a second after show, inside the event loop, so the window is mapped and
    // painted; quit then ends exec.
    QTimer::singleShot(1000, [&] {
        const QRect frame = window.frameGeometry();
        // Window id 0 grabs a region of the whole screen, so the title bar and frame are captured
        // too, not just the widget's client area.
        QPixmap shot = window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
        result = shot.save(picture) ? 0 : 1;
        if (result != 0) std::fprintf(stderr, "cannot save %s\n", qPrintable(picture));
        app.quit();
    });
    app.exec();
    return result;
}
