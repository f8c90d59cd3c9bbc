#pragma once
#include <QString>

class QWidget;

namespace smtpclt::app {

// The window's open-file dialog. It keeps the last chosen name between uses;
// cancelling leaves FileName as it was.
class OpenDialog {
public:
    virtual ~OpenDialog() = default;
    // Runs modally; true when the user chose a file.
    virtual bool Execute(QWidget* parent) = 0;

    QString file_name;
};

// The platform's file dialog: no filter, no title, starting at FileName.
class FileOpenDialog : public OpenDialog {
public:
    bool Execute(QWidget* parent) override;
};

}  // namespace smtpclt::app
