/*
 * Reads the sender defaults from the registry store named by registry_file_, each lookup opening
 * its own RegAccess. Read finds the default mail profile name, walks that profile's account
 * sub-keys, and resolves each account's clsid to a class name under HKEY_CLASSES_ROOT\CLSID. An
 * account whose class name contains the POP3 marker supplies server, address and display name from
 * binary values. Read gives nullopt without a default profile, and LoadProfileDefaults then leaves
 * the boxes alone.
 */
#include "app/ProfileDefaults.h"

#include <utility>

#include "platform/Registry.h"
#include "platform/TextUtils.h"

namespace smtpclt::app {

using platform::LoggedOnUserName;
using platform::RegAccess;
using platform::RegRights;
using platform::RegRoot;
using platform::UserNameSource;

namespace {

// Where the mail profiles live, below HKEY_CURRENT_USER.
const char* const kProfilesKey =
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles";
// Value of the profiles key naming the default profile.
const char* const kDefaultProfileValue = "DefaultProfile";
// Key below a profile that holds one sub-key per account.
const char* const kAccountListKey = "9375CFF0413111d3B88A00104B2A6676";
// Account value holding the class identifier of its kind.
const char* const kClsidValue = "clsid";
// Key below HKEY_CLASSES_ROOT holding one sub-key per class identifier.
const char* const kClsidKey = "CLSID";
// Marks an account class as a POP3 account (case-sensitive).
const char* const kPop3Marker = "POP3 Account";
// Account values, read as binary.
const char* const kServerValue = "SMTP Server";
const char* const kEmailValue = "Email";
const char* const kDisplayNameValue = "display name";

}  // namespace

// Drops every zero byte and keeps the rest as they are, so the bytes "a\0b\0" give "ab".
std::string BinaryValueText(const std::string& data) {
    std::string out;
    for (char c : data) {
        if (c != '\0') out += c;
    }
    return out;
}

ProfileDefaults::ProfileDefaults(std::string registry_file, UserNameSource user_name)
    : registry_file_(std::move(registry_file)), user_name_(std::move(user_name)) {}

std::string ProfileDefaults::DefaultMailProfileName() const {
    RegAccess reg(registry_file_);
    auto key = reg.OpenKey(RegRoot::kCurrentUser, kProfilesKey, RegRights::kRead);
    // No profiles key gives an empty name, which Read treats as no default profile.
    if (!key) return {};
    std::string name;
    // A missing value leaves the name empty instead of raising.
    if (key->ValueExists(kDefaultProfileValue)) name = key->ReadString(kDefaultProfileValue);
    key->Close();
    return name;
}

std::string ProfileDefaults::ClassNameOfClsid(const std::string& clsid) const {
    RegAccess reg(registry_file_);
    auto key = reg.OpenKey(RegRoot::kClassesRoot, std::string(kClsidKey) + "\\" + clsid, RegRights::kRead);
    // A class that cannot be opened gives an empty name, which never contains the POP3 marker.
    if (!key) return {};
    std::string name = key->ReadString("");
    key->Close();
    return name;
}

std::string ProfileDefaults::LoggedOnUserName() const { return platform::LoggedOnUserName(user_name_); }

std::optional<SenderDefaults> ProfileDefaults::Read() const {
    std::string profile = DefaultMailProfileName();
    if (profile.empty()) return std::nullopt;

    std::string server, address, display_name;
    RegAccess reg(registry_file_);
    std::string accounts_path = std::string(kProfilesKey) + "\\" + profile + "\\" + kAccountListKey;
    // Without an account list Read still returns defaults: an empty server and display name, and
    // the logged-on user's name as the address.
    if (auto accounts = reg.OpenKey(RegRoot::kCurrentUser, accounts_path, RegRights::kRead)) {
        std::vector<std::string> names = accounts->SubKeyNames();
        // The names are copied and the list key is closed before any account key is opened.
        accounts->Close();
        for (const auto& name : names) {
            std::string class_name;
            auto account = reg.OpenKey(RegRoot::kCurrentUser, accounts_path + "\\" + name, RegRights::kRead);
            if (account) class_name = ClassNameOfClsid(account->ReadString(kClsidValue));
            // Each POP3 account overwrites the values of the one before, so the last in
            // SubKeyNames order wins.
            if (class_name.find(kPop3Marker) != std::string::npos) {
                server = BinaryValueText(account->ReadBinary(kServerValue));
                address = BinaryValueText(account->ReadBinary(kEmailValue));
                display_name = BinaryValueText(account->ReadBinary(kDisplayNameValue));
            }
            if (account) account->Close();
        }
    }
    return SenderDefaults{server, address.empty() ? LoggedOnUserName() : address, display_name};
}

void ProfileDefaults::LoadProfileDefaults(SenderFields& fields) const {
    std::optional<SenderDefaults> d = Read();
    if (!d) return;
    // Empty values are set too and clear whatever the boxes held.
    fields.SetHost(d->host);
    fields.SetFrom(d->from);
    fields.SetFromName(d->from_name);
}

}  // namespace smtpclt::app
