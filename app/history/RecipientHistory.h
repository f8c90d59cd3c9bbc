#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/RegFile.h"
#include "platform/TextLines.h"

namespace smtpclt::app {

// Registry root of a history, by ordinal.
enum class RootKey {
    kClassesRoot = 0,
    kCurrentConfig = 1,
    kCurrentUser = 2,
    kDynData = 3,
    kLocalMachine = 4,
    kUsers = 5
};

platform::RegRoot RegRootOf(RootKey root);

// Where the compose window keeps its recipient history.
inline constexpr const char* kRecipientHistoryKey = "software\\korvane\\smtpclient";
inline constexpr RootKey kRecipientHistoryRoot = RootKey::kLocalMachine;

// The rules of the history box: an edit text and a most-recent-first list,
// kept in the registry as string values "H0", "H1", ... under RootKey\Key.
// The combo box wraps it and shows Items and Text.
class RecipientHistory {
public:
    // Registry key path below the root; empty disables loading and saving.
    std::string key;
    // Most entries loaded and kept.
    std::int32_t max_history_length = 9;
    RootKey root_key = RootKey::kCurrentUser;
    // The store file; empty means the user's store.
    std::string registry_file;

    // The box's edit text and its drop-down list.
    std::string text;
    std::vector<std::string> items;

    // Called after LoadHistory, SaveHistory and AddToHistory, also when they
    // raise, so the box can show Items and Text again.
    std::function<void()> on_change;

    // Replaces the list by the stored history. Raises RegistryError
    // "Invalid data type for 'Hn'" for a value that is not a string; the
    // entries read before it stay.
    void LoadHistory();
    // Pushes Text into the history and rewrites the stored history from the
    // list, in one atomic change of the store.
    void SaveHistory();
    // Puts text at the top, drops its older copies and the entries beyond
    // MaxHistoryLength, and makes it the edit text; an empty text changes nothing.
    void AddToHistory(const std::string& text);
};

}  // namespace smtpclt::app
