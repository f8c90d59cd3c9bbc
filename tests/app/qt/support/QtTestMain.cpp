#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>

// The window's tests need an application object and never a display.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setApplicationName("smtpclt");
    return RUN_ALL_TESTS();
}
