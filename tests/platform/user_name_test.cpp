/*
 * Checks that the logged-on user name is trimmed, with only ASCII a to z upper-cased, through an
 * injected name source. Also checks that the system name matches the password database entry for
 * the real user ID.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "platform/UserName.h"

namespace smtpclt::platform {

TEST(UserName, TrimmedWithAToZUpperCased) {
    const std::pair<std::string, std::string> cases[] = {
        {"ann", "ANN"},
        {" \tann.lee \r\n", "ANN.LEE"},
        {std::string("bob\0", 4), "BOB"},
        {"m\xFCller-2", "M\xFCLLER-2"},
        {"", ""},
    };
    for (const auto& [raw, want] : cases) {
        EXPECT_EQ(LoggedOnUserName([name = raw] { return name; }), want) << raw;
    }
}

TEST(UserName, ComesFromTheUserDatabaseForTheRealUser) {
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_TRUE(pw);
    EXPECT_EQ(SystemUserName(), pw->pw_name);
    std::string upper = pw->pw_name;
    // Only a to z shift by 32, so bytes above 127 stay as they are.
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    EXPECT_EQ(LoggedOnUserName(), upper);
}

}  // namespace smtpclt::platform
