#pragma once
#include <optional>
#include <string>

#include "platform/UserName.h"

namespace smtpclt::app {

// The three boxes the sender defaults go into; the compose window implements it.
class SenderFields {
public:
    virtual ~SenderFields() = default;
    virtual void SetHost(const std::string& text) = 0;      // txthost
    virtual void SetFrom(const std::string& text) = 0;      // txtfrom
    virtual void SetFromName(const std::string& text) = 0;  // txtfromname
};

struct SenderDefaults {
    std::string host;
    std::string from;
    std::string from_name;
    bool operator==(const SenderDefaults&) const = default;
};

// The sender defaults from the user's default mail profile in the registry
// store. Only reads the store.
class ProfileDefaults {
public:
    // An empty file name means the user's store.
    explicit ProfileDefaults(std::string registry_file = {},
                             platform::UserNameSource user_name = platform::SystemUserName);

    // The three boxes from the profile walk; nothing (no box to change) when
    // there is no default profile. Raises RegistryError for a value of the
    // wrong type or a store that cannot be read.
    std::optional<SenderDefaults> Read() const;
    // Read(), then the three boxes when there is a default profile.
    void LoadProfileDefaults(SenderFields& fields) const;

    std::string DefaultMailProfileName() const;
    std::string ClassNameOfClsid(const std::string& clsid) const;
    std::string LoggedOnUserName() const;

private:
    std::string registry_file_;
    platform::UserNameSource user_name_;
};

// A binary value as 8-bit text: its zero bytes dropped.
std::string BinaryValueText(const std::string& data);

}  // namespace smtpclt::app
