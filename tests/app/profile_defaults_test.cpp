/*
 * Tests ProfileDefaults, which reads a REGEDIT4 registry export to find the default profile, its
 * accounts and the POP3 account's SMTP server, address and display name. When no POP3 account is
 * found, the sender falls back to the logged-on user name. The fixture writes the export with
 * Prepare and injects a user-name function. FakeFields records each setter call in order, so the
 * tests see both what was set and whether anything was set at all.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "app/ProfileDefaults.h"
#include "platform/RegistryError.h"
#include "platform/support/ScratchDir.h"

namespace smtpclt::app {

using platform::RegistryError;
using platform::ScratchDir;
using platform::WriteTextFile;

namespace {

const std::string kProfiles =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging "
    "Subsystem\\Profiles";
// The account list of the profile "Mail", the name that kDefault makes the default.
const std::string kAccounts = kProfiles + "\\Mail\\9375CFF0413111d3B88A00104B2A6676";
const std::string kPop3 = "{0A1B2C3D-0000-4000-8000-000000000001}";
const std::string kImap = "{0A1B2C3D-0000-4000-8000-000000000002}";
// Each class key's default value names its account type; the last case of the POP3 test below
// shows that this text is matched with its exact case.
const std::string kClasses = "[HKEY_CLASSES_ROOT\\CLSID\\" + kPop3 +
                             "]\r\n@=\"Internet POP3 Account\"\r\n"
                             "[HKEY_CLASSES_ROOT\\CLSID\\" +
                             kImap + "]\r\n@=\"Internet IMAP4 Account\"\r\n";
const std::string kDefault = "[" + kProfiles + "]\r\n\"DefaultProfile\"=\"Mail\"\r\n";

// The bytes as a hex list, e.g. "6d,00,61,00".
std::string HexList(const std::string& bytes) {
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        // Two lower-case hex digits; buf holds them and the terminating NUL.
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += (out.empty() ? "" : ",") + std::string(buf);
    }
    return out;
}

// A binary value holding the wide-character form of an ASCII text.
std::string Wide(const std::string& name, const std::string& ascii, bool terminated = true) {
    std::string bytes;
    // Each ASCII byte is followed by a zero byte, and terminated adds two more: "ab" gives
    // hex:61,00,62,00,00,00.
    for (char c : ascii) bytes += std::string{c, '\0'};
    if (terminated) bytes += std::string(2, '\0');
    return "\"" + name + "\"=hex:" + HexList(bytes) + "\r\n";
}

std::string Account(const std::string& sub, const std::string& values) {
    return "[" + kAccounts + "\\" + sub + "]\r\n" + values;
}

class FakeFields : public SenderFields {
public:
    void SetHost(const std::string& t) override { calls.push_back("host=" + t); }
    void SetFrom(const std::string& t) override { calls.push_back("from=" + t); }
    void SetFromName(const std::string& t) override { calls.push_back("name=" + t); }
    std::vector<std::string> calls;
};

class ProfileDefaultsTest : public ::testing::Test {
protected:
    ScratchDir dir_;
    std::string file_ = dir_.Path("registry.reg");
    // The surrounding whitespace lets tests show that the fallback name is trimmed and upper-cased
    // to "ANN".
    ProfileDefaults profile_{file_, [] { return " ann\t"; }};

    void Prepare(const std::string& body) { WriteTextFile(file_, "REGEDIT4\r\n\r\n" + body); }
};

}  // namespace

TEST_F(ProfileDefaultsTest, WithoutADefaultProfileNoBoxChanges) {
    const std::string stores[] = {
        "",
        "[" + kProfiles + "]\r\n\"Other\"=\"Mail\"\r\n",
        "[" + kProfiles + "]\r\n\"DefaultProfile\"=\"\"\r\n",
        "[" + kProfiles + "\\Mail]\r\n" + kClasses,
    };
    // No file at all and, below, an absent, other or empty DefaultProfile all give no defaults and
    // leave every box alone.
    EXPECT_EQ(profile_.Read(), std::nullopt);  // no store file at all
    for (const auto& store : stores) {
        Prepare(store);
        EXPECT_EQ(profile_.Read(), std::nullopt) << store;
        FakeFields fields;
        profile_.LoadProfileDefaults(fields);
        EXPECT_TRUE(fields.calls.empty());
    }
}

TEST_F(ProfileDefaultsTest, WithoutAPop3AccountTheUserNameIsTheSender) {
    // An IMAP account, a missing or unknown clsid, or a class text in the wrong case gives no POP3
    // account, so only the user-name fallback is used.
    const std::string stores[] = {
        kDefault + kClasses,                              // no account list key
        kDefault + kClasses + "[" + kAccounts + "]\r\n",  // no accounts
        kDefault + kClasses + Account("0001", "\"clsid\"=\"" + kImap + "\"\r\n" + Wide("Email", "i@x")),
        kDefault + kClasses + Account("0001", Wide("Email", "i@x")),  // no clsid
        kDefault + kClasses + Account("0001", "\"clsid\"=\"{unknown}\"\r\n" + Wide("Email", "i@x")),
        kDefault + "[HKEY_CLASSES_ROOT\\CLSID\\" + kPop3 + "]\r\n@=\"internet pop3 account\"\r\n" +
            Account("0001", "\"clsid\"=\"" + kPop3 + "\"\r\n" + Wide("Email", "i@x")),
    };
    for (const auto& store : stores) {
        Prepare(store);
        EXPECT_EQ(profile_.Read(), (SenderDefaults{"", "ANN", ""})) << store;
    }
    FakeFields fields;
    profile_.LoadProfileDefaults(fields);
    // With defaults found, all three setters run in order, empty values included.
    EXPECT_EQ(fields.calls, (std::vector<std::string>{"host=", "from=ANN", "name="}));
}

TEST_F(ProfileDefaultsTest, APop3AccountGivesServerAddressAndName) {
    // Value names match in any case (CLSID, smtp server, EMAIL), an unterminated wide value is
    // read, and the IMAP account's server is ignored.
    Prepare(kDefault + kClasses +
            Account("0001", "\"clsid\"=\"" + kImap + "\"\r\n" + Wide("SMTP Server", "imap.example.org")) +
            Account("0002", "\"CLSID\"=\"" + kPop3 + "\"\r\n" + Wide("smtp server", "smtp.example.org") +
                                Wide("EMAIL", "ann@example.org", false) + Wide("Display Name", "Ann Lee")));
    FakeFields fields;
    profile_.LoadProfileDefaults(fields);
    EXPECT_EQ(fields.calls,
              (std::vector<std::string>{"host=smtp.example.org", "from=ann@example.org", "name=Ann Lee"}));
}

TEST_F(ProfileDefaultsTest, MissingAndLongValues) {
    const std::string long_name(300, 's');
    // A 300-character value is read in full, and a missing display name gives an empty name.
    Prepare(kDefault + kClasses +
            Account("0001", "\"clsid\"=\"" + kPop3 + "\"\r\n" + Wide("SMTP Server", long_name) +
                                Wide("Email", "ann@example.org")));
    EXPECT_EQ(profile_.Read(), (SenderDefaults{long_name, "ann@example.org", ""}));
}

TEST_F(ProfileDefaultsTest, OfTwoPop3AccountsTheLastInIndexOrderGivesAllThree) {
    // "b" wins though it is written first, and its missing display name is not filled from "A":
    // all three values come from one account.
    Prepare(kDefault + kClasses +
            Account("b", "\"clsid\"=\"" + kPop3 + "\"\r\n" + Wide("SMTP Server", "second") +
                             Wide("Email", "b@x")) +
            Account("A", "\"clsid\"=\"" + kPop3 + "\"\r\n" + Wide("SMTP Server", "first") +
                             Wide("Email", "a@x") + Wide("display name", "Ann")));
    EXPECT_EQ(profile_.Read(), (SenderDefaults{"second", "b@x", ""}));
}

TEST_F(ProfileDefaultsTest, AValueOfTheWrongTypeStopsTheWalkWithoutChangingABox) {
    // A value of the wrong type throws a RegistryError naming that value. "" names the class key's
    // default value, and a plain string is the wrong type for Email.
    const std::pair<std::string, std::string> cases[] = {
        {"[" + kProfiles + "]\r\n\"DefaultProfile\"=dword:00000001\r\n", "DefaultProfile"},
        {kDefault + kClasses + Account("0001", "\"clsid\"=hex:41\r\n"), "clsid"},
        {kDefault + "[HKEY_CLASSES_ROOT\\CLSID\\" + kPop3 + "]\r\n@=dword:00000001\r\n" +
             Account("0001", "\"clsid\"=\"" + kPop3 + "\"\r\n"),
         ""},
        {kDefault + kClasses +
             Account("0001", "\"clsid\"=\"" + kPop3 + "\"\r\n" + Wide("SMTP Server", "s") +
                                 "\"Email\"=\"ann@example.org\"\r\n"),
         "Email"},
        {kDefault + kClasses +
             Account("0001", "\"clsid\"=\"" + kPop3 + "\"\r\n\"display name\"=dword:00000000\r\n"),
         "display name"},
    };
    for (const auto& [store, value] : cases) {
        Prepare(store);
        FakeFields fields;
        try {
            profile_.LoadProfileDefaults(fields);
            ADD_FAILURE() << "no error for " << store;
        } catch (const RegistryError& e) {
            EXPECT_EQ(e.Message(), "Invalid data type for '" + value + "'");
        }
        // The error comes before any setter runs.
        EXPECT_TRUE(fields.calls.empty());
    }
}

TEST(BinaryValueText, DropsZeroBytesOnly) {
    // Only zero bytes are removed; every other byte is kept as one character, and empty input
    // stays empty.
    const std::pair<std::string, std::string> cases[] = {
        {std::string("m\0a\0i\0l\0\0\0", 10), "mail"},
        {std::string("m\0a\0", 4), "ma"},
        {std::string("\xE9\0", 2), "\xE9"},
        {std::string("\x41\x01", 2), "\x41\x01"},  // two non-zero bytes, two characters
        {"", ""},
    };
    for (const auto& [data, want] : cases) EXPECT_EQ(BinaryValueText(data), want);
}

TEST(ProfileDefaults, TheUserNameFallBackIsTrimmedAndUpperCased) {
    // Spaces and the newline are trimmed and ASCII letters are upper-cased, while the non-ASCII
    // byte is kept as it is.
    ProfileDefaults p("", [] { return "  m\xFCller.x \n"; });
    EXPECT_EQ(p.LoggedOnUserName(), "M\xFCLLER.X");
}

}  // namespace smtpclt::app
