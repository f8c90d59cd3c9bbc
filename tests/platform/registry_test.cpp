/*
 * Exercises RegAccess, which opens RegKey handles on a registry file by root, path, rights and a
 * create flag. Keys read and write values and delete subkeys. Changes stay in the access until the
 * last key is closed with Close(); they then reach the file, keeping what other accesses saved
 * meanwhile. Dropping a key without Close() gives the changes up. The tests also cover error
 * messages, the file's mode, damaged files and the default location taken from the environment.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/support/ScratchDir.h"

namespace smtpclt::platform {

namespace {

class RegistryTest : public ::testing::Test {
protected:
    ScratchDir dir_;
    // Declared after dir_, whose path it is built from, since members are initialised in
    // declaration order.
    std::string file_ = dir_.Path("registry.reg");

    void Prepare(const std::string& body) { WriteTextFile(file_, "REGEDIT4\r\n\r\n" + body); }

    // Every helper open is under HKEY_CURRENT_USER and is, by default, read-only and without
    // creating.
    std::unique_ptr<RegKey> Open(RegAccess& reg, const std::string& path, RegRights rights = RegRights::kRead,
                                 bool create = false) {
        return reg.OpenKey(RegRoot::kCurrentUser, path, rights, create);
    }

    // What another process sees: the file as it is now.
    RegFile OnDisk() { return RegFile::Parse(ReadTextFile(file_), file_); }
};

// A missing throw returns a text that no expected message equals; exceptions other than
// RegistryError pass through.
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const RegistryError& e) {
        return e.Message();
    }
    return "(nothing raised)";
}

}  // namespace

TEST_F(RegistryTest, KeysOpenWithOrWithoutCreating) {
    RegAccess reg(file_);
    EXPECT_EQ(reg.FileName(), file_);
    // Opening a missing key without create gives no key rather than an error.
    EXPECT_FALSE(Open(reg, "Software\\Korvane"));
    EXPECT_FALSE(std::filesystem::exists(file_));  // reading makes no file

    auto key = Open(reg, "\\Software\\Korvane", RegRights::kReadWrite, true);
    ASSERT_TRUE(key);
    key->WriteString("Name", "value");
    key->Close();

    struct stat st;
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    // Only the owner may read and write the saved file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadTextFile(file_),
              "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software]\r\n\r\n"
              "[HKEY_CURRENT_USER\\Software\\Korvane]\r\n\"Name\"=\"value\"\r\n\r\n");
    // Only the store and its lock file are left in the folder.
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path(""))) {
        EXPECT_TRUE(e.path().filename() == "registry.reg" || e.path().filename() == "registry.reg.lock")
            << e.path();
        ++entries;
    }
    EXPECT_EQ(entries, 2u);

    RegAccess other(file_);
    // A second access sees the saved data; key and value names match without regard to case.
    auto again = Open(other, "SOFTWARE\\korvane");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->ReadString("NAME"), "value");
    EXPECT_TRUE(again->ValueExists("name"));
    EXPECT_FALSE(again->ValueExists("H0"));
    // A missing value reads as empty, both as string and as binary, without raising.
    EXPECT_EQ(again->ReadString("H0"), "");
    EXPECT_EQ(again->ReadBinary("H0"), "");
    EXPECT_FALSE(Open(other, "Software\\\\Korvane"));
}

TEST_F(RegistryTest, ReadsEachTypeOrRaisesInvalidDataType) {
    Prepare(
        "[HKEY_CURRENT_USER\\k]\r\n"
        "\"s\"=\"text\"\r\n"
        "\"e\"=hex(2):25,41,25,00,7a,00\r\n"
        "\"b\"=hex:6d,00,61,00,00,00\r\n"
        "\"d\"=dword:00000019\r\n"
        "\"m\"=hex(7):61,00,00\r\n");
    RegAccess reg(file_);
    auto key = Open(reg, "k");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->ReadString("s"), "text");
    // Reading a string stops at the first zero, so hex(2) 25,41,25,00,7a,00 gives %A% and drops
    // the z after it.
    EXPECT_EQ(key->ReadString("e"), "%A%");
    // Binary reads return every byte, zeros included, for binary data and for the hex(7) value.
    EXPECT_EQ(key->ReadBinary("b"), std::string("m\0a\0\0\0", 6));
    EXPECT_EQ(key->ReadBinary("m"), std::string("a\0\0", 3));
    // Reading a DWORD or binary value as a string, or a string kind as binary, raises; D finds d
    // without regard to case.
    EXPECT_EQ(MessageOf([&] { key->ReadString("b"); }), "Invalid data type for 'b'");
    EXPECT_EQ(MessageOf([&] { key->ReadString("D"); }), "Invalid data type for 'D'");
    for (const char* name : {"s", "e", "d"}) {
        EXPECT_EQ(MessageOf([&] { key->ReadBinary(name); }),
                  std::string("Invalid data type for '") + name + "'");
    }
}

TEST_F(RegistryTest, WritingWhereItCannotRaisesFailedToSetData) {
    Prepare("[HKEY_CURRENT_USER\\k\\sub]\r\n\"H0\"=\"old\"\r\n");
    RegAccess reg(file_);
    auto read_only = Open(reg, "k\\sub");
    // A key opened read-only can neither write values nor delete subkeys.
    EXPECT_EQ(MessageOf([&] { read_only->WriteString("H0", "x"); }), "Failed to set data for 'H0'");
    EXPECT_FALSE(read_only->DeleteKey("x"));

    auto root = Open(reg, "", RegRights::kReadWrite);
    auto sub = Open(reg, "k\\sub", RegRights::kReadWrite);
    // A newline in a value name is refused, and the message shows it as "; ".
    EXPECT_EQ(MessageOf([&] { sub->WriteString("bad\nname", "x"); }), "Failed to set data for 'bad; name'");
    ASSERT_TRUE(root->DeleteKey("k"));
    // Once its parent is deleted, the open handle can no longer write.
    EXPECT_EQ(MessageOf([&] { sub->WriteString("H1", "x"); }), "Failed to set data for 'H1'");
    EXPECT_EQ(sub->ReadString("H0"), "");  // a deleted key holds nothing
}

TEST_F(RegistryTest, DeleteKeyTakesTheLastPartWithEverythingBelow) {
    Prepare(
        "[HKEY_CURRENT_USER\\software\\korvane\\smtpclient\\deep]\r\n\"x\"=\"1\"\r\n"
        "[HKEY_CURRENT_USER\\software\\korvane\\smtpclient]\r\n\"H0\"=\"a\"\r\n"
        "[HKEY_CURRENT_USER\\software\\korvane\\other]\r\n");
    {
        RegAccess reg(file_);
        auto root = Open(reg, "", RegRights::kReadWrite);
        // DeleteKey takes a path below the key, matches without regard to case and answers false
        // for a missing key.
        EXPECT_FALSE(root->DeleteKey("software\\missing"));
        EXPECT_TRUE(root->DeleteKey("Software\\Korvane\\SMTPClient"));
        EXPECT_FALSE(Open(reg, "software\\korvane\\smtpclient"));
        root->Close();
    }
    // A fresh access reads the saved file: only other is left below korvane, and the deep subkey
    // went with its parent.
    RegAccess reg(file_);
    auto korvane = Open(reg, "software\\korvane");
    ASSERT_TRUE(korvane);
    EXPECT_EQ(korvane->SubKeyNames(), std::vector<std::string>{"other"});
    EXPECT_FALSE(Open(reg, "software\\korvane\\smtpclient\\deep"));
}

TEST_F(RegistryTest, KeyTwentyThousandDeepIsKeptThroughASave) {
    std::string path;
    for (int i = 0; i < 20000; ++i) path += "\\d";
    // A chain 20000 keys deep sits on disk; the save caused by writing another key must keep it.
    Prepare("[HKEY_CURRENT_USER" + path + "]\r\n\"v\"=\"deep\"\r\n");
    {
        RegAccess reg(file_);
        auto key = Open(reg, "other", RegRights::kReadWrite, true);
        ASSERT_TRUE(key);
        key->WriteString("x", "1");
        key->Close();
    }
    RegAccess reg(file_);
    auto deep = Open(reg, path);
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->ReadString("v"), "deep");
    auto other = Open(reg, "other");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->ReadString("x"), "1");
}

TEST_F(RegistryTest, ChangesReachTheFileOnceWhenTheLastKeyCloses) {
    Prepare("[HKEY_CURRENT_USER\\hist]\r\n\"H0\"=\"old\"\r\n");
    const std::string before = ReadTextFile(file_);
    RegAccess reg(file_);
    auto root = Open(reg, "", RegRights::kReadWrite);
    // Delete, then re-create within one access: the new key starts empty and holds the new value
    // at once.
    ASSERT_TRUE(root->DeleteKey("hist"));
    auto key = Open(reg, "hist", RegRights::kReadWrite, true);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->ReadString("H0"), "");
    key->WriteString("H0", "new");
    EXPECT_EQ(key->ReadString("H0"), "new");  // the access reads its own writes
    key->Close();
    EXPECT_EQ(ReadTextFile(file_), before);  // the root is still open
    root->Close();
    // Saved with the ending zero that WriteString added, as four bytes.
    EXPECT_EQ(OnDisk().Find(RegRoot::kCurrentUser, {"hist"})->FindValue("H0")->data, std::string("new\0", 4));
}

TEST_F(RegistryTest, ChangesDroppedWithoutCloseAreGivenUp) {
    Prepare("[HKEY_CURRENT_USER\\hist]\r\n\"H0\"=\"old\"\r\n");
    const std::string before = ReadTextFile(file_);
    {
        RegAccess reg(file_);
        auto root = Open(reg, "", RegRights::kReadWrite);
        root->DeleteKey("hist");
        auto key = Open(reg, "hist", RegRights::kReadWrite, true);
        key->WriteString("H0", "half");
        // Closing this key does not save, since root is still open.
        key->Close();
    }  // the root goes without Close(), as when an exception passes
    EXPECT_EQ(ReadTextFile(file_), before);
}

TEST_F(RegistryTest, ASaveKeepsWhatOthersSavedMeanwhile) {
    Prepare("[HKEY_CURRENT_USER\\a]\r\n\"H0\"=\"a0\"\r\n[HKEY_CURRENT_USER\\b]\r\n\"H0\"=\"b0\"\r\n");
    RegAccess first(file_);
    // first holds an unsaved change to a while second saves its own change to b.
    auto a = Open(first, "a", RegRights::kReadWrite);
    a->WriteString("H0", "a1");
    {
        RegAccess second(file_);
        auto root = Open(second, "", RegRights::kReadWrite);
        root->DeleteKey("b");
        auto b = Open(second, "b", RegRights::kReadWrite, true);
        b->WriteString("H0", "b1");
        b->Close();
        root->Close();
    }
    // first saves last, and the file must hold both a1 and b1.
    a->Close();
    RegFile disk = OnDisk();
    EXPECT_EQ(disk.Find(RegRoot::kCurrentUser, {"a"})->FindValue("H0")->data, std::string("a1\0", 3));
    EXPECT_EQ(disk.Find(RegRoot::kCurrentUser, {"b"})->FindValue("H0")->data, std::string("b1\0", 3));
}

TEST_F(RegistryTest, ADamagedFileIsReportedAndNeverOverwritten) {
    const std::string damaged =
        "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\software\\korvane\\smtpclient]\r\n\"H0\"=\"ann@exa";
    WriteTextFile(file_, damaged);
    RegAccess reg(file_);
    for (RegRights rights : {RegRights::kRead, RegRights::kReadWrite}) {
        // Opening for reading or for writing, even with create, raises a message that names the
        // file in quotes, and the file keeps its bytes.
        std::string msg = MessageOf([&] { Open(reg, "x", rights, true); });
        EXPECT_NE(msg.find("'" + file_ + "'"), std::string::npos) << msg;
        EXPECT_EQ(ReadTextFile(file_), damaged);
    }
}

TEST_F(RegistryTest, AFileDamagedBeforeTheSaveIsLeftAsItIs) {
    Prepare("[HKEY_CURRENT_USER\\a]\r\n");
    RegAccess reg(file_);
    auto a = Open(reg, "a", RegRights::kReadWrite);
    a->WriteString("H0", "x");
    const std::string damaged = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\a";
    // The file is damaged by another writer after the key was opened and written.
    WriteTextFile(file_, damaged);
    // The save on Close raises with the file name and leaves the damaged text as it was.
    std::string msg = MessageOf([&] { a->Close(); });
    EXPECT_NE(msg.find(file_), std::string::npos) << msg;
    EXPECT_EQ(ReadTextFile(file_), damaged);
}

TEST_F(RegistryTest, MissingFoldersAreMadeOnSave) {
    std::string deep = dir_.Path("a/b/registry.reg");
    RegAccess reg(deep);
    auto key = reg.OpenKey(RegRoot::kLocalMachine, "x", RegRights::kReadWrite, true);
    ASSERT_TRUE(key);
    key->Close();
    EXPECT_TRUE(std::filesystem::exists(deep));
}

TEST_F(RegistryTest, AnUnreadableStoreIsReportedWithItsName) {
    std::filesystem::create_directory(file_);  // a folder where the file should be
    RegAccess reg(file_);
    std::string msg = MessageOf([&] { Open(reg, "x"); });
    // The message starts with this text and the quoted file name; the system's reason follows the
    // colon.
    EXPECT_EQ(msg.rfind("Cannot read the registry file '" + file_ + "': ", 0), 0u) << msg;
}

namespace {

// Saves an environment variable when built and, when destroyed, restores it or unsets it if it was
// unset, so the test leaves the environment as it found it.
class EnvVar {
public:
    explicit EnvVar(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) saved_ = v;
    }
    ~EnvVar() {
        if (saved_)
            ::setenv(name_, saved_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    void Set(const char* value) {
        if (value)
            ::setenv(name_, value, 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    // Empty when the variable was unset, which the destructor tells apart from an empty value.
    std::optional<std::string> saved_;
};

}  // namespace

TEST(RegistryFile, FollowsTheEnvironment) {
    EnvVar reg("SMTPCLT_REGISTRY"), xdg("XDG_CONFIG_HOME"), home("HOME");
    struct Case {
        const char* reg;
        const char* xdg;
        const char* home;
        const char* want;
    };
    // SMTPCLT_REGISTRY wins when non-empty. Otherwise XDG_CONFIG_HOME is joined with
    // smtpclt/registry.reg, unless it is unset, empty or relative as in the last case, in which
    // case HOME is joined with .config/smtpclt/registry.reg.
    const Case cases[] = {
        {"/tmp/r.reg", "/x", "/h", "/tmp/r.reg"},
        {nullptr, "/x", "/h", "/x/smtpclt/registry.reg"},
        {"", "/x", "/h", "/x/smtpclt/registry.reg"},
        {nullptr, nullptr, "/h", "/h/.config/smtpclt/registry.reg"},
        {nullptr, "", "/h", "/h/.config/smtpclt/registry.reg"},
        {nullptr, "relative", "/h", "/h/.config/smtpclt/registry.reg"},
    };
    for (const auto& c : cases) {
        reg.Set(c.reg);
        xdg.Set(c.xdg);
        home.Set(c.home);
        EXPECT_EQ(DefaultRegistryFile(), c.want);
    }
}

}  // namespace smtpclt::platform
