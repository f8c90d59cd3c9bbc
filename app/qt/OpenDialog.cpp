/*
 * Runs the platform's modal file dialog for existing files and records the choice in the dialog
 * object's own fields.
 */
#include "app/qt/OpenDialog.h"

#include <QFileDialog>

namespace smtpclt::app {

bool FileOpenDialog::Execute(QWidget* parent) {
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!file_name.isEmpty()) dialog.selectFile(file_name);
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return false;
    // Set only after an accepted, non-empty choice, so cancelling keeps the previous name as the
    // next starting point.
    file_name = chosen.first();
    file_names = chosen;
    return true;
}

}  // namespace smtpclt::app
