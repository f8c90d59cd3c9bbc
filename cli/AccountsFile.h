#pragma once
#include <string>
#include <utility>
#include <vector>

#include "app/AccountsFile.h"

namespace smtpclt::cli {

using AccountsError = app::AccountsError;
using AccountSetting = app::AccountSetting;

// The accounts file as the command line reads it (app::AccountsFile): an
// account may set the keys of Keys() and no others.
class AccountsFile : public app::AccountsFile {
public:
    // The keys an account may set, as the file spells them.
    static const std::vector<std::string>& Keys();

    // app::AccountsFile::Load and Parse with Keys().
    static AccountsFile Load(const std::string& path);
    static AccountsFile Parse(const std::string& text, const std::string& path);

private:
    explicit AccountsFile(app::AccountsFile file) : app::AccountsFile(std::move(file)) {}
};

}  // namespace smtpclt::cli
