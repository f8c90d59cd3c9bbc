#include "app/qt/HistoryComboBox.h"

#include <QLineEdit>
#include <QSignalBlocker>

namespace smtpclt::app {

HistoryComboBox::HistoryComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    // Entries come only from a send; Enter must not add one of its own.
    setInsertPolicy(QComboBox::NoInsert);
    // What is typed is what is sent: no completion may add an entry's tail or
    // its letter case, and without a completer the box matches its entries
    // case-sensitively when the edit is left. The drop-down list stays.
    // The box frees the completer it made itself.
    setCompleter(nullptr);
    history_.max_history_length = 9;
    history_.root_key = RootKey::kCurrentUser;
    history_.on_change = [this] { ShowHistory(); };
}

QString HistoryComboBox::Key() const { return QString::fromStdString(history_.key); }

void HistoryComboBox::SetKey(const QString& key) { history_.key = key.toStdString(); }

void HistoryComboBox::LoadHistory() { history_.LoadHistory(); }

void HistoryComboBox::SaveHistory() {
    history_.text = currentText().toStdString();
    history_.SaveHistory();
}

void HistoryComboBox::AddToHistory(const QString& text) {
    history_.text = currentText().toStdString();
    history_.AddToHistory(text.toStdString());
}

void HistoryComboBox::ShowHistory() {
    QSignalBlocker quiet(this);
    QStringList items;
    for (std::size_t i = 0; i < history_.items.size(); ++i)
        items << QString::fromStdString(history_.items[i]);
    clear();
    addItems(items);
    setCurrentIndex(-1);
    setEditText(QString::fromStdString(history_.text));
}

}  // namespace smtpclt::app
