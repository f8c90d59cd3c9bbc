/*
 * Loads and saves the window's remembered boxes as string values under one registry key. A table
 * of member pointers maps each value name to a WindowSettings member, so loading and saving walk
 * the same list.
 */
#include "app/WindowSettings.h"

#include <utility>

#include "platform/Registry.h"

namespace smtpclt::app {

using platform::RegAccess;
using platform::RegRights;

namespace {

// The value names, one per box.
const std::pair<const char*, std::string WindowSettings::*> kValues[] = {
    {"Host", &WindowSettings::host},
    {"Port", &WindowSettings::port},
    {"Security", &WindowSettings::security},
    {"UserName", &WindowSettings::username},
    {"HeloName", &WindowSettings::helo_name},
    {"From", &WindowSettings::from},
    {"FromDisplay", &WindowSettings::from_name},
    {"ContentType", &WindowSettings::content_type},
    {"Account", &WindowSettings::account},
};

}  // namespace

std::optional<WindowSettings> WindowSettings::Load(const std::string& registry_file) {
    RegAccess reg(registry_file);
    // The key sits under the same root as the recipient history, resolved through RegRootOf.
    auto key = reg.OpenKey(RegRootOf(kRecipientHistoryRoot), std::string("\\") + kWindowSettingsKey,
                           RegRights::kRead);
    // A missing key means nothing was saved, so the result is no settings rather than empty ones.
    if (!key) return std::nullopt;
    WindowSettings settings;
    for (const auto& [name, member] : kValues) settings.*member = key->ReadString(name);
    key->Close();
    return settings;
}

void WindowSettings::Save(const std::string& registry_file) const {
    RegAccess reg(registry_file);
    auto key = reg.OpenKey(RegRootOf(kRecipientHistoryRoot), std::string("\\") + kWindowSettingsKey,
                           RegRights::kReadWrite, true);
    // When the key cannot be opened, nothing is written and nothing is raised.
    if (!key) return;
    for (const auto& [name, member] : kValues) key->WriteString(name, this->*member);
    key->Close();
}

}  // namespace smtpclt::app
