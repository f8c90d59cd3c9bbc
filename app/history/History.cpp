/*
 * Keeps a newest-first list of entered texts in the registry as values H0, H1 and on. Loading
 * reads them until the first empty one or the length limit. Saving adds the current text, deletes
 * the key and rewrites it. Each operation fires OnChange on exit through a guard.
 */
#include "app/history/History.h"

#include "platform/Registry.h"

namespace {

// Calls OnChange when an operation ends, however it ends.
class TChangeNotice {
public:
    explicit TChangeNotice(const std::function<void()>& onChange) : onChange_(onChange) {}
    ~TChangeNotice() {
        if (!onChange_) return;
        try {
            onChange_();
        } catch (...) {
        }
    }

private:
    // Only a reference to the callback is held, so the owner's member must outlive the guard; the
    // destructor swallows the callback's exceptions.
    const std::function<void()>& onChange_;
};

std::string ValueName(std::size_t n) { return "H" + std::to_string(n); }

}  // namespace

TRegRoot RegRootOf(TRootKey root) {
    switch (root) {
        case TRootKey::hkClassesRoot: return TRegRoot::rtClassesRoot;
        case TRootKey::hkCurrentConfig: return TRegRoot::rtCurrentConfig;
        case TRootKey::hkCurrentUser: return TRegRoot::rtCurrentUser;
        case TRootKey::hkDynData: return TRegRoot::rtDynData;
        case TRootKey::hkLocalMachine: return TRegRoot::rtLocalMachine;
        case TRootKey::hkUsers: return TRegRoot::rtUsers;
    }
    // Reached only for a value outside the enumeration; falls back to the current user.
    return TRegRoot::rtCurrentUser;
}

void THistory::LoadHistory() {
    if (Key.empty()) return;
    TChangeNotice notice(OnChange);
    Items.Clear();
    Text.clear();
    TRegAccess reg(RegistryFile);
    auto key = reg.OpenKey(RegRootOf(RootKey), "\\" + Key, TRegRights::raRead);
    if (!key) return;
    for (std::int32_t n = 0; n < MaxHistoryLength; ++n) {
        std::string entry = key->ReadString(ValueName(static_cast<std::size_t>(n)));
        // An empty value ends the list.
        if (entry.empty()) break;
        Items.Add(entry);
    }
    key->Close();
}

void THistory::SaveHistory() {
    if (Key.empty()) return;
    TChangeNotice notice(OnChange);
    TRegAccess reg(RegistryFile);
    // The root stays open to the end: the delete and the rewrite reach the
    // file together when the last key is closed, so a crash between them
    // cannot lose the history.
    auto root = reg.OpenKey(RegRootOf(RootKey), "", TRegRights::raReadWrite);
    if (root) root->DeleteKey(Key);
    // Runs before the rewrite, so the current text is written at the front.
    AddToHistory(Text);
    auto key = reg.OpenKey(RegRootOf(RootKey), "\\" + Key, TRegRights::raReadWrite, true);
    if (key) {
        for (std::size_t n = 0; n < Items.Count(); ++n) key->WriteString(ValueName(n), Items[n]);
        key->Close();
    }
    if (root) root->Close();
}

void THistory::AddToHistory(const std::string& text) {
    if (text.empty()) return;
    TChangeNotice notice(OnChange);
    Items.Insert(0, text);
    std::size_t i = 1;
    while (i < Items.Count()) {
        // Drops later copies of the text and every item from index MaxHistoryLength on: with a
        // limit of 3 and items [b, a, c], adding a gives [a, b, a, c], then [a, b, c].
        if (Items[i] == text || static_cast<std::int64_t>(i) > std::int64_t{MaxHistoryLength} - 1)
            Items.Delete(i);
        else
            ++i;
    }
    Text = Items[0];
}
