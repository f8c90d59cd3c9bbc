/*
 * Keeps a most-recent-first list of recipient entries and its edit text, stored as string values
 * H0, H1, ... under a registry key. LoadHistory reads those values in order. SaveHistory first
 * pushes the edit text to the top with AddToHistory, then deletes the key and writes it again from
 * the list. Once past their early returns, all three operations call on_change on exit through a
 * ChangeNotice guard.
 */
#include "app/history/RecipientHistory.h"

#include "platform/Registry.h"

namespace smtpclt::app {

using platform::RegAccess;
using platform::RegRights;
using platform::RegRoot;

namespace {

// Calls OnChange when an operation ends, however it ends.
class ChangeNotice {
public:
    explicit ChangeNotice(const std::function<void()>& on_change) : on_change_(on_change) {}
    ~ChangeNotice() {
        if (!on_change_) return;
        // An exception from on_change is swallowed here, since a throw from a destructor during
        // unwinding would end the program.
        try {
            on_change_();
        } catch (...) {
        }
    }

private:
    // Only a reference is held, so the function must outlive the guard.
    const std::function<void()>& on_change_;
};

std::string ValueName(std::size_t n) { return "H" + std::to_string(n); }

}  // namespace

RegRoot RegRootOf(RootKey root) {
    switch (root) {
        case RootKey::kClassesRoot:
            return RegRoot::kClassesRoot;
        case RootKey::kCurrentConfig:
            return RegRoot::kCurrentConfig;
        case RootKey::kCurrentUser:
            return RegRoot::kCurrentUser;
        case RootKey::kDynData:
            return RegRoot::kDynData;
        case RootKey::kLocalMachine:
            return RegRoot::kLocalMachine;
        case RootKey::kUsers:
            return RegRoot::kUsers;
    }
    // Reached only for a value outside the enumerators, such as one cast from an out-of-range
    // ordinal.
    return RegRoot::kCurrentUser;
}

void RecipientHistory::LoadHistory() {
    if (key.empty()) return;
    ChangeNotice notice(on_change);
    items.clear();
    text.clear();
    RegAccess reg(registry_file);
    auto reg_key = reg.OpenKey(RegRootOf(root_key), "\\" + key, RegRights::kRead);
    if (!reg_key) return;
    for (std::int32_t n = 0; n < max_history_length; ++n) {
        std::string entry = reg_key->ReadString(ValueName(static_cast<std::size_t>(n)));
        // The first empty value ends the list, so entries past a gap are never read.
        if (entry.empty()) break;
        items.push_back(entry);
    }
    reg_key->Close();
}

void RecipientHistory::SaveHistory() {
    if (key.empty()) return;
    ChangeNotice notice(on_change);
    RegAccess reg(registry_file);
    // The root stays open to the end: the delete and the rewrite reach the
    // file together when the last key is closed, so a crash between them
    // cannot lose the history.
    auto root = reg.OpenKey(RegRootOf(root_key), "", RegRights::kReadWrite);
    if (root) root->DeleteKey(key);
    AddToHistory(text);
    auto reg_key = reg.OpenKey(RegRootOf(root_key), "\\" + key, RegRights::kReadWrite, true);
    if (reg_key) {
        for (std::size_t n = 0; n < items.size(); ++n) reg_key->WriteString(ValueName(n), items[n]);
        reg_key->Close();
    }
    if (root) root->Close();
}

void RecipientHistory::AddToHistory(const std::string& entry) {
    if (entry.empty()) return;
    ChangeNotice notice(on_change);
    items.insert(items.begin(), entry);
    std::size_t i = 1;
    while (i < items.size()) {
        // Example with max 2 and items [b,a,c], adding a: the list becomes [a,b,a,c]. The
        // duplicate a at index 2 is dropped, then c at index 2 is dropped because 2 > 1, leaving
        // [a,b]. Index 0 is never removed.
        if (items[i] == entry || static_cast<std::int64_t>(i) > std::int64_t{max_history_length} - 1)
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
    text = items[0];
}

}  // namespace smtpclt::app
