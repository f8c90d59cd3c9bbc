#pragma once
#include <QString>
#include <QStringList>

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
    // Every file of the last choice, when the dialog lets the user choose several.
    QStringList file_names;
};

// The platform's file dialog: no filter, no title, starting at FileName;
// several files may be chosen.
class FileOpenDialog : public OpenDialog {
public:
    bool Execute(QWidget* parent) override;
};

}  // namespace smtpclt::app
