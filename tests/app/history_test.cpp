/*
 * Tests RecipientHistory, the list of recent recipients. AddToHistory is checked in memory: it
 * moves the text to the front, drops repeats and cuts the list to the maximum. The HistoryTest
 * fixture points a history at a registry-format file in a scratch folder. Prepare writes values
 * under the history key, Send saves a typed address, and Stored parses the file back. Together
 * they show how SaveHistory writes the values H0, H1, … and how LoadHistory reads them back.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/history/RecipientHistory.h"
#include "platform/Registry.h"
#include "platform/support/ScratchDir.h"

namespace smtpclt::app {

using platform::ReadTextFile;
using platform::RegAccess;
using platform::RegFile;
using platform::RegistryError;
using platform::RegRights;
using platform::RegRoot;
using platform::RegValueKind;
using platform::ScratchDir;
using platform::WriteTextFile;

namespace {

// The members are initialised in declaration order, so dir_ exists before file_ asks it for a
// path, and file_ is set before Box() copies it into box_.
class HistoryTest : public ::testing::Test {
protected:
    ScratchDir dir_;
    std::string file_ = dir_.Path("registry.reg");
    RecipientHistory box_ = Box();

    RecipientHistory Box() {
        RecipientHistory h;
        h.key = kRecipientHistoryKey;
        h.root_key = kRecipientHistoryRoot;
        h.registry_file = file_;
        return h;
    }

    // The section header is the key that Stored looks up, so values written here are the ones
    // LoadHistory finds.
    void Prepare(const std::string& values) {
        WriteTextFile(file_,
                      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\software\\korvane\\smtpclient]\r\n" + values);
    }

    // SaveHistory puts the text at the front of items before writing, so one call both adds the
    // address and stores the whole list.
    void Send(const std::string& to) {
        box_.text = to;
        box_.SaveHistory();
    }

    // The history key's values on disk, names and texts in stored order.
    std::vector<std::string> Stored() {
        // Parsing the file again, instead of trusting box_, shows exactly what SaveHistory left on
        // disk.
        RegFile disk = RegFile::Parse(ReadTextFile(file_), file_);
        auto key = disk.Find(RegRoot::kLocalMachine, {"software", "korvane", "smtpclient"});
        std::vector<std::string> out;
        // With no key on disk, the result is an empty list.
        if (!key) return out;
        // A save rewrites the key with only the H values, so no subkey may remain.
        EXPECT_TRUE(key->SubKeys().empty());
        for (const auto& [name, v] : key->Values()) {
            EXPECT_EQ(v.kind, RegValueKind::kString);
            // Each stored string's data is one character longer than the text, and substr drops
            // that last character.
            out.push_back(name + "=" + v.data.substr(0, v.data.size() - 1));
        }
        return out;
    }
};

std::vector<std::string> Items(std::initializer_list<std::string> items) {
    return std::vector<std::string>(items);
}

}  // namespace

TEST(AddToHistory, PutsTheTextFirstAndKeepsAtMostMaxEntries) {
    struct Case {
        std::vector<std::string> before;
        std::int32_t max;
        std::string text;
        std::vector<std::string> after;
    };
    // The cases cover the edge behaviour. An empty text changes nothing. A repeat is removed
    // wherever it stands, even when it appears twice. Matching is case-sensitive, so "Ann@x" and
    // "ann@x" both stay. A full list of 9 loses its oldest entry. A max of 0 or below still keeps
    // the one new text.
    const Case cases[] = {
        {{"a", "b"}, 9, "", {"a", "b"}},
        {{"a", "b", "c"}, 9, "c", {"c", "a", "b"}},
        {{"a", "c", "b", "c"}, 9, "c", {"c", "a", "b"}},
        {{"ann@x"}, 9, "Ann@x", {"Ann@x", "ann@x"}},
        {{"1", "2", "3", "4", "5", "6", "7", "8", "9"},
         9,
         "0",
         {"0", "1", "2", "3", "4", "5", "6", "7", "8"}},
        {{"a", "b"}, 2, "a", {"a", "b"}},
        {{"a", "b"}, 0, "c", {"c"}},
        {{"a", "b"}, -3, "c", {"c"}},
    };
    for (const auto& c : cases) {
        RecipientHistory h;
        h.items = c.before;
        h.text = "typed";
        h.max_history_length = c.max;
        h.AddToHistory(c.text);
        EXPECT_EQ(h.items, c.after) << c.text;
        // The box's text becomes the added text, unless that text is empty, in which case the
        // typed text stays.
        EXPECT_EQ(h.text, c.text.empty() ? "typed" : c.text);
    }
}

// Ten sends against the default maximum of 9 push out r0@x. A fresh box that loads the store gets
// the same list back, but with an empty text.
TEST_F(HistoryTest, TenSendsKeepTheLastNineNewestFirst) {
    for (int i = 0; i < 10; ++i) Send("r" + std::to_string(i) + "@x");
    const std::vector<std::string> want{"r9@x", "r8@x", "r7@x", "r6@x", "r5@x",
                                        "r4@x", "r3@x", "r2@x", "r1@x"};
    EXPECT_EQ(box_.items, want);
    EXPECT_EQ(box_.text, "r9@x");
    EXPECT_EQ(Stored(), (std::vector<std::string>{"H0=r9@x", "H1=r8@x", "H2=r7@x", "H3=r6@x", "H4=r5@x",
                                                  "H5=r4@x", "H6=r3@x", "H7=r2@x", "H8=r1@x"}));
    RecipientHistory next = Box();
    next.LoadHistory();
    EXPECT_EQ(next.items, want);
    EXPECT_EQ(next.text, "");
}

TEST_F(HistoryTest, ARepeatedTextMovesUp) {
    Prepare("\"H0\"=\"a\"\r\n\"H1\"=\"b\"\r\n\"H2\"=\"c\"\r\n");
    box_.LoadHistory();
    Send("c");
    EXPECT_EQ(box_.items, Items({"c", "a", "b"}));
    EXPECT_EQ(Stored(), (std::vector<std::string>{"H0=c", "H1=a", "H2=b"}));
}

// Saving rewrites the whole history key: "Other" and the subkey sub go, while the sibling key kept
// survives.
TEST_F(HistoryTest, AnEmptyToRewritesTheStoreUnchanged) {
    Prepare(
        "\"H0\"=\"a\"\r\n\"H1\"=\"b\"\r\n\"Other\"=\"x\"\r\n"
        "[HKEY_LOCAL_MACHINE\\software\\korvane\\smtpclient\\sub]\r\n"
        "[HKEY_LOCAL_MACHINE\\software\\korvane\\kept]\r\n");
    box_.LoadHistory();
    Send("");
    EXPECT_EQ(box_.items, Items({"a", "b"}));
    EXPECT_EQ(box_.text, "");
    EXPECT_EQ(Stored(), (std::vector<std::string>{"H0=a", "H1=b"}));  // nothing else is left
    RegAccess reg(file_);
    EXPECT_TRUE(reg.OpenKey(RegRoot::kLocalMachine, "software\\korvane\\kept", RegRights::kRead));
}

// H2 is missing, so H3 is never read. The load also replaces the old items and clears the text.
TEST_F(HistoryTest, LoadingStopsAtTheFirstMissingValue) {
    Prepare("\"H0\"=\"a\"\r\n\"H1\"=\"b\"\r\n\"H3\"=\"d\"\r\n");
    box_.items = Items({"old"});
    box_.text = "old";
    box_.LoadHistory();
    EXPECT_EQ(box_.items, Items({"a", "b"}));
    EXPECT_EQ(box_.text, "");
}

// Only H0–H8 load. After "new" is sent, v8 falls off the end, and the store again holds nine
// values.
TEST_F(HistoryTest, TwelveStoredValuesLoadNineAndSaveNine) {
    std::string values;
    for (int i = 0; i < 12; ++i)
        values += "\"H" + std::to_string(i) + "\"=\"v" + std::to_string(i) + "\"\r\n";
    Prepare(values);
    box_.LoadHistory();
    ASSERT_EQ(box_.items.size(), 9u);
    EXPECT_EQ(box_.items[8], "v8");
    Send("new");
    EXPECT_EQ(Stored(), (std::vector<std::string>{"H0=new", "H1=v0", "H2=v1", "H3=v2", "H4=v3", "H5=v4",
                                                  "H6=v5", "H7=v6", "H8=v7"}));
}

// Loading from a file that does not exist empties items, and the file is not created.
TEST_F(HistoryTest, AMissingKeyLoadsNothing) {
    box_.items = Items({"old"});
    box_.LoadHistory();
    EXPECT_TRUE(box_.items.empty());
    EXPECT_FALSE(std::filesystem::exists(file_));
}

// An empty key turns off both loading and saving: items stay as they were, and no file is written.
TEST_F(HistoryTest, AnEmptyKeyLeavesTheStoreAlone) {
    box_.key = "";
    box_.items = Items({"a"});
    box_.LoadHistory();
    EXPECT_EQ(box_.items, Items({"a"}));
    Send("b");
    EXPECT_EQ(box_.items, Items({"a"}));  // nothing happens at all
    EXPECT_FALSE(std::filesystem::exists(file_));
}

// H0 is loaded before the dword in H1 throws, so items keep "a" and on_change has fired once.
TEST_F(HistoryTest, AValueOfTheWrongTypeStopsLoadingWithAnError) {
    Prepare("\"H0\"=\"a\"\r\n\"H1\"=dword:00000001\r\n\"H2\"=\"c\"\r\n");
    int changes = 0;
    box_.on_change = [&] { ++changes; };
    try {
        box_.LoadHistory();
        ADD_FAILURE() << "no error";
    } catch (const RegistryError& e) {
        EXPECT_EQ(e.Message(), "Invalid data type for 'H1'");
    }
    EXPECT_EQ(box_.items, Items({"a"}));
    EXPECT_EQ(changes, 1);
}

// A file that will not parse makes the save throw an error naming the file, and the save does not
// overwrite it.
TEST_F(HistoryTest, ADamagedStoreStopsTheSaveAndStaysAsItIs) {
    const std::string damaged = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\software\\korvane\\smtpcl";
    WriteTextFile(file_, damaged);
    try {
        Send("a@x");
        ADD_FAILURE() << "no error";
    } catch (const RegistryError& e) {
        EXPECT_NE(e.Message().find(file_), std::string::npos) << e.Message();
    }
    EXPECT_EQ(ReadTextFile(file_), damaged);
}

// For each root, the file starts fresh and must hold exactly one section, headed by that root's
// HKEY name.
TEST_F(HistoryTest, EachRootKeyKeepsItsHistoryUnderItsOwnRoot) {
    const std::pair<RootKey, const char*> roots[] = {
        {RootKey::kClassesRoot, "HKEY_CLASSES_ROOT"},   {RootKey::kCurrentConfig, "HKEY_CURRENT_CONFIG"},
        {RootKey::kCurrentUser, "HKEY_CURRENT_USER"},   {RootKey::kDynData, "HKEY_DYN_DATA"},
        {RootKey::kLocalMachine, "HKEY_LOCAL_MACHINE"}, {RootKey::kUsers, "HKEY_USERS"},
    };
    for (const auto& [root, name] : roots) {
        std::filesystem::remove(file_);
        box_.root_key = root;
        box_.key = "k";
        Send("x");
        EXPECT_EQ(ReadTextFile(file_),
                  "REGEDIT4\r\n\r\n[" + std::string(name) + "\\k]\r\n\"H0\"=\"x\"\r\n\r\n");
    }
    // The defaults are checked after the loop: kLocalMachine has the value 4, and a new history
    // uses kCurrentUser with a maximum of 9.
    EXPECT_EQ(static_cast<int>(RootKey::kLocalMachine), 4);
    EXPECT_EQ(RecipientHistory().root_key, RootKey::kCurrentUser);
    EXPECT_EQ(RecipientHistory().max_history_length, 9);
}

}  // namespace smtpclt::app
