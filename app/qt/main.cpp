#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/qt/ComposeWindow.h"

using smtpclt::app::ComposeWindow;

namespace {

// Exit code when there is no display to open the window on.
constexpr int kNoDisplay = 3;

void SayNoDisplay() {
    std::fputs(
        "smtpclt: no display to open the window on; to send from the command line use "
        "smtpclt-send.\n",
        stderr);
}

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// A window system platform (the default) needs a display; offscreen and the
// like do not.
bool DisplayMissing() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    bool window_system = !platform || !*platform || std::strncmp(platform, "xcb", 3) == 0 ||
                         std::strncmp(platform, "wayland", 7) == 0;
    return window_system && !Set("DISPLAY") && !Set("WAYLAND_DISPLAY");
}

// Messages of the start-up, held back until it is known whether it worked.
QStringList& HeldMessages() {
    static QStringList held;
    return held;
}

// A display that is named but cannot be opened ends the start-up with a fatal
// message; say in one line what it means instead of dumping core.
void StartupMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        SayNoDisplay();
        std::_Exit(kNoDisplay);
    }
    HeldMessages() << message;
}

}  // namespace

int main(int argc, char** argv) {
    if (DisplayMissing()) {
        SayNoDisplay();
        return kNoDisplay;
    }
    // The part encoders are registered before the window exists.
    QtMessageHandler previous = qInstallMessageHandler(StartupMessages);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    for (const QString& message : HeldMessages()) std::fprintf(stderr, "%s\n", qPrintable(message));
    HeldMessages().clear();
    QApplication::setApplicationName("smtpclt");

    // Closing the window frees it and ends the program.
    auto* compose_window = new ComposeWindow;
    compose_window->setAttribute(Qt::WA_DeleteOnClose);
    compose_window->show();
    return app.exec();
}
