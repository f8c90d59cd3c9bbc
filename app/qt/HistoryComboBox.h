#pragma once
#include <QComboBox>
#include <QString>
#include <cstdint>
#include <string>

#include "app/history/RecipientHistory.h"

namespace smtpclt::app {

// An editable drop-down box whose list is a most-recent-first history of the
// texts entered in it, kept in the registry store under RootKey\Key as "H0",
// "H1", ... The rules live in RecipientHistory; this box shows its list and edit text.
// It completes nothing: the edit text is what was typed or picked from the list.
class HistoryComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit HistoryComboBox(QWidget* parent = nullptr);

    // Registry key path below the root; empty disables loading and saving.
    QString Key() const;
    void SetKey(const QString& key);
    // Most entries loaded and kept (9 by default).
    std::int32_t MaxHistoryLength() const { return history_.max_history_length; }
    void SetMaxHistoryLength(std::int32_t length) { history_.max_history_length = length; }
    // kCurrentUser by default.
    RootKey root_key() const { return history_.root_key; }
    void set_root_key(RootKey root) { history_.root_key = root; }
    // The store file; empty (the default) means the user's store.
    void SetRegistryFile(const std::string& file) { history_.registry_file = file; }

    // Replaces the list by the stored history. Raises RegistryError for a
    // stored value that is not a string; the entries read before it stay.
    void LoadHistory();
    // Pushes the edit text into the history and rewrites the stored history
    // from the list. Raises RegistryError when the store cannot be written.
    void SaveHistory();
    // Puts text at the top of the list, drops its older copies and the entries
    // beyond MaxHistoryLength, and makes it the edit text.
    void AddToHistory(const QString& text);

private:
    // The history's list and edit text onto the box.
    void ShowHistory();

    RecipientHistory history_;
};

}  // namespace smtpclt::app
