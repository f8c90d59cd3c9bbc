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
#include "app/qt/StatusTimeText.h"
#include "app/qt/HistoryComboBox.h"
#include "app/qt/StatusPanel.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s picture.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const QString picture = QString::fromLocal8Bit(argv[1]);

    // A store of its own: the user's history stays out of the picture.
    QTemporaryDir scratch;
    TComposeServices services;
    services.registry_file = QDir(scratch.path()).filePath("registry.reg").toStdString();
    services.user_name = [] { return std::string(); };
    services.now = [] { return QDateTime(QDate(2024, 3, 9), QTime(14, 5, 7)); };
    services.locale = QLocale(QLocale::English, QLocale::UnitedKingdom);
    Tfrmsmtpclient window(services);
    window.move(0, 0);
    window.show();

    window.txthost->setText("mail.example.com");
    window.txtfrom->setText("ann@example.com");
    window.txtfromname->setText("Ann Example");
    window.txtto->setEditText("bob@example.org");
    window.txtsubject->setText("Minutes of Monday");
    window.txtfile->setText("/home/ann/minutes.pdf");
    window.txtbody->setPlainText("Hello Bob,\n\nthe minutes are attached.\n\nAnn");
    window.StatusPanel->SetText(StatusTimeText(services.now(), services.locale) + " : Message Sent!");

    int result = 1;
    QTimer::singleShot(1000, [&] {
        const QRect frame = window.frameGeometry();
        QPixmap shot = window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
        result = shot.save(picture) ? 0 : 1;
        if (result != 0) std::fprintf(stderr, "cannot save %s\n", qPrintable(picture));
        app.quit();
    });
    app.exec();
    return result;
}
