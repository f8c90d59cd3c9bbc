/*
 * Exercises RegFile, an in-memory tree of registry keys that Serialize writes as REGEDIT4 text and
 * Parse reads back, naming a file and line when the text is damaged. Ensure creates each key along
 * a path, Find walks one and Root gives a root node. Find hands out shared pointers to nodes,
 * which hold kinded values as raw bytes in the order set. Round trips, the exact written form,
 * line wrapping, names without case, ordering, path splitting and very deep chains are checked.
 */
#include <gtest/gtest.h>

#include "platform/RegFile.h"
#include "platform/RegistryError.h"

namespace smtpclt::platform {

namespace {

// Parse is handed the text itself; this name is what its error messages are expected to quote.
const char* const kFile = "/home/u/.config/smtpclt/registry.reg";

// Bytes run 0 to 255 and then wrap, so 300 of them hold each byte value at least once.
std::string Long(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(i & 0xFF);
    return s;
}

const RegValue* ValueAt(const RegFile& f, RegRoot root, const std::vector<std::string>& path,
                        const std::string& name) {
    auto node = f.Find(root, path);
    return node ? node->FindValue(name) : nullptr;
}

// Deep enough to overflow the stack if each level were freed or written by a nested call.
constexpr std::size_t kDeep = 20000;

// One section header of kDeep levels under HKEY_CURRENT_USER, ended with CRLF.
std::string DeepSection(const std::string& name) {
    std::string line = "[HKEY_CURRENT_USER";
    for (std::size_t i = 0; i < kDeep; ++i) line += "\\" + name;
    return line + "]\r\n";
}

}  // namespace

TEST(RegFile, EveryKindOfValueSurvivesTheTextForm) {
    RegFile f;
    auto key = f.Ensure(RegRoot::kCurrentUser, {"Software", "Test"});
    // Quotes, backslashes and the byte 0xE9 must come back unchanged; the empty name is the key's
    // default value.
    key->SetValue("plain", RegValue::String("a \"quoted\" C:\\path\\ \xE9t\xE9"));
    key->SetValue("", RegValue::String("default"));
    key->SetValue("lines", RegValue::String("one\r\ntwo\tthree"));
    // Raw string data with an inner zero, and next with no trailing zero, must round trip byte for
    // byte.
    key->SetValue("inner zero", {RegValueKind::kString, std::string("a\0b\0", 4)});
    key->SetValue("no zero", {RegValueKind::kString, "abc"});
    key->SetValue("empty", RegValue::String(""));
    key->SetValue("bin", {RegValueKind::kBinary, std::string("\0\x01\xFF", 3)});
    key->SetValue("long", {RegValueKind::kBinary, Long(300)});
    key->SetValue("nothing", {RegValueKind::kBinary, ""});
    key->SetValue("num", RegValue::DWord(0xDEADBEEF));
    // A DWORD kind holding only two bytes, and a kind given only by number, must also come back as
    // set.
    key->SetValue("short num", {RegValueKind::kDWord, "\x01\x02"});
    key->SetValue("exp", {RegValueKind::kExpandString, std::string("%HOME%\0", 7)});
    key->SetValue("multi", {static_cast<RegValueKind>(7), std::string("a\0b\0\0", 5)});
    key->SetValue("name \"with\" \\", RegValue::String("x"));
    f.Ensure(RegRoot::kLocalMachine, {"empty", "key"});
    f.Root(RegRoot::kUsers)->SetValue("at root", RegValue::String("r"));

    std::string text = f.Serialize();
    RegFile back = RegFile::Parse(text, kFile);
    // Writing the parsed text again gives the same text, and every value matches in the order it
    // was set.
    EXPECT_EQ(back.Serialize(), text);
    auto again = back.Find(RegRoot::kCurrentUser, {"Software", "Test"});
    ASSERT_TRUE(again);
    ASSERT_EQ(again->Values().size(), key->Values().size());
    for (std::size_t i = 0; i < key->Values().size(); ++i) {
        EXPECT_EQ(again->Values()[i], key->Values()[i]) << key->Values()[i].first;
    }
    EXPECT_TRUE(back.Find(RegRoot::kLocalMachine, {"empty", "key"}));
    EXPECT_EQ(*ValueAt(back, RegRoot::kUsers, {}, "at root"), RegValue::String("r"));
}

TEST(RegFile, WritesTheExportForm) {
    RegFile f;
    auto key = f.Ensure(RegRoot::kLocalMachine, {"software", "korvane"});
    key->SetValue("H0", RegValue::String("a\\b \"c\""));
    key->SetValue("", RegValue::String("d"));
    key->SetValue("H1", RegValue::String("x\r\ny"));
    key->SetValue("n", RegValue::DWord(31));
    key->SetValue("b", {RegValueKind::kBinary, "\x01\xAB"});
    key->SetValue("e", {RegValueKind::kExpandString, std::string("%A%\0", 4)});

    // Expected: a section for each key along the path, each closed by a blank line; @ for the
    // default name; escaped backslash and quote; a string with CR LF written as hex(1) bytes with
    // its ending zero; 31 as 0000001f; and binary and expand strings as lowercase hex pairs.
    EXPECT_EQ(f.Serialize(),
              "REGEDIT4\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\software]\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\software\\korvane]\r\n"
              "\"H0\"=\"a\\\\b \\\"c\\\"\"\r\n"
              "@=\"d\"\r\n"
              "\"H1\"=hex(1):78,0d,0a,79,00\r\n"
              "\"n\"=dword:0000001f\r\n"
              "\"b\"=hex:01,ab\r\n"
              "\"e\"=hex(2):25,41,25,00\r\n"
              "\r\n");
}

TEST(RegFile, LongValuesGoOnOverShortLines) {
    RegFile f;
    f.Ensure(RegRoot::kCurrentUser, {"k"})->SetValue("v", {RegValueKind::kBinary, Long(300)});
    std::string text = f.Serialize();
    std::size_t start = 0, lines = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        EXPECT_LE(end - start, 80u);
        start = end + 2;
        ++lines;
    }
    // 300 bytes, each written as two hex digits and a comma, take some 900 characters, so they
    // need more than ten lines.
    EXPECT_GT(lines, 10u);
    // Hand-written continuation lines with blanks and LF line ends read as well.
    RegFile g = RegFile::Parse("REGEDIT4\n[HKEY_CURRENT_USER\\k]\n\"v\"=hex:01, 02,\\\n   03\n", kFile);
    EXPECT_EQ(ValueAt(g, RegRoot::kCurrentUser, {"k"}, "v")->data, "\x01\x02\x03");
}

TEST(RegFile, NamesCompareWithoutCaseAndKeepTheirFirstCase) {
    // Three spellings of one key, a subkey section between two of them, a comment line and blanks
    // around = are all accepted.
    RegFile f = RegFile::Parse(
        "REGEDIT4\r\n\r\n"
        "; a comment\r\n"
        "[HKEY_CURRENT_USER\\Software\\Korvane]\r\n"
        "\"Name\"=\"first\"\r\n"
        "\r\n"
        "[hkey_current_user\\SOFTWARE\\korvane\\Sub]\r\n"
        "[HKEY_CURRENT_USER\\software\\KORVANE]\r\n"
        "\"NAME\" = \"second\"\r\n",
        kFile);
    auto key = f.Find(RegRoot::kCurrentUser, {"software", "KORVANE"});
    ASSERT_TRUE(key);
    // The key keeps the spelling first seen and the value keeps the name Name, while its data
    // comes from the later line.
    EXPECT_EQ(key->name, "Korvane");
    ASSERT_EQ(key->Values().size(), 1u);
    EXPECT_EQ(key->Values()[0].first, "Name");
    EXPECT_EQ(*key->FindValue("name"), RegValue::String("second"));
    EXPECT_EQ(f.Root(RegRoot::kCurrentUser)->SubKeyNames(), std::vector<std::string>{"Software"});
    EXPECT_EQ(key->SubKeyNames(), std::vector<std::string>{"Sub"});
}

TEST(RegFile, SubKeysComeInIndexOrder) {
    RegFile f;
    // Sorted without regard to case, so a comes first and b sorts before B2.
    for (const char* n : {"b", "C", "a", "B2"}) f.Ensure(RegRoot::kCurrentUser, {n});
    EXPECT_EQ(f.Root(RegRoot::kCurrentUser)->SubKeyNames(), (std::vector<std::string>{"a", "b", "B2", "C"}));
}

TEST(RegFile, KeyPaths) {
    std::vector<std::string> parts;
    // A leading backslash is allowed, and an empty path gives no parts.
    EXPECT_TRUE(RegFile::SplitPath("\\software\\korvane", parts));
    EXPECT_EQ(parts, (std::vector<std::string>{"software", "korvane"}));
    EXPECT_TRUE(RegFile::SplitPath("", parts));
    EXPECT_TRUE(parts.empty());
    // An empty part (in the middle, at the end or after the leading backslash) or a newline makes
    // the path invalid.
    for (const char* bad : {"a\\\\b", "a\\", "\\\\a", "a\nb"}) {
        EXPECT_FALSE(RegFile::SplitPath(bad, parts)) << bad;
    }
}

TEST(RegFile, DeepKeySurvivesTheTextForm) {
    const std::vector<std::string> path(kDeep, "k");
    // The second section reopens the existing key at depth 2 and sets its own value there.
    RegFile f = RegFile::Parse("REGEDIT4\r\n\r\n" + DeepSection("k") + "\"v\"=\"deep\"\r\n" +
                                   "[HKEY_CURRENT_USER\\k\\k]\r\n\"v\"=\"2\"\r\n",
                               kFile);
    ASSERT_TRUE(ValueAt(f, RegRoot::kCurrentUser, path, "v"));

    std::string text = f.Serialize();
    // Listing every level with its whole path would take some 400 MB.
    EXPECT_LT(text.size(), std::size_t{1} << 20);
    RegFile back = RegFile::Parse(text, kFile);
    EXPECT_EQ(back.Serialize(), text);

    // The same single chain, with its values where they were.
    auto node = back.Root(RegRoot::kCurrentUser);
    for (std::size_t depth = 1; depth <= kDeep; ++depth) {
        ASSERT_EQ(node->SubKeyNames(), std::vector<std::string>{"k"}) << depth;
        node = node->Find("k");
        // Only depth 2, from the second section, and the deepest key, from the first section, hold
        // a value.
        ASSERT_EQ(node->Values().size(), depth == 2 || depth == kDeep ? 1u : 0u) << depth;
    }
    EXPECT_TRUE(node->SubKeys().empty());
    EXPECT_EQ(*node->FindValue("v"), RegValue::String("deep"));
    EXPECT_EQ(*ValueAt(back, RegRoot::kCurrentUser, {"k", "k"}, "v"), RegValue::String("2"));
}

TEST(RegFile, DeepKeysAreFreedButAHeldKeyKeepsItsOwn) {
    std::shared_ptr<RegNode> held;
    {
        RegFile f =
            RegFile::Parse("REGEDIT4\r\n" + DeepSection("a") + "@=\"a\"\r\n" + DeepSection("b"), kFile);
        EXPECT_TRUE(f.Delete(RegRoot::kCurrentUser, {"b"}));
        EXPECT_FALSE(f.Find(RegRoot::kCurrentUser, {"b"}));
        // The middle of the a chain, at depth 10000, is held after f's scope ends.
        held = f.Find(RegRoot::kCurrentUser, std::vector<std::string>(kDeep / 2, "a"));
        ASSERT_TRUE(held);
    }
    std::vector<std::string> below(kDeep - kDeep / 2, "a");
    auto node = held;
    for (const auto& part : below) {
        node = node->Find(part);
        ASSERT_TRUE(node);
    }
    EXPECT_EQ(*node->FindValue(""), RegValue::String("a"));
}

TEST(RegFile, DamagedTextIsReportedWithFileAndLine) {
    struct Case {
        const char* text;
        int line;
    };
    const std::string head = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\k]\r\n";
    const Case cases[] = {
        {"", 1},
        {"REGEDI", 1},
        {"Windows Registry Editor Version 5.00\r\n", 1},
        {"REGEDIT4\r\n\r\n\"H0\"=\"a\"\r\n", 3},
        {"REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Soft", 3},
        {"REGEDIT4\r\n\r\n[HKEY_NOWHERE\\x]\r\n", 3},
        {"REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\a\\\\b]\r\n", 3},
        {"REGEDIT4\r\n\r\n[-HKEY_CURRENT_USER\\a]\r\n", 3},
        {"stray text", 4},
        {"\"H", 4},
        {"\"H0\"=\"abc", 4},
        {"\"H0\"=\"a\\q\"", 4},
        {"\"H0\"=\"a\" b", 4},
        {"\"H0\"", 4},
        {"\"H0\"=", 4},
        {"\"H0\"=-", 4},
        {"\"H0\"=hex:61,6", 4},
        {"\"H0\"=hex:61,", 4},
        {"\"H0\"=hex:6g", 4},
        {"\"H0\"=hex(:61", 4},
        {"\"H0\"=hex(2)61", 4},
        {"\"H0\"=hex:61,\\\r\n", 4},
        {"\"H0\"=dword:0000", 4},
        {"\"H0\"=dword:0000001x", 4},
        {"\"H0\"=\"a\"\r\n\"H1\"=hex:61,\\\r\n  62,\\\r\n  6", 7},
    };
    for (const auto& c : cases) {
        std::string text = std::string(c.text).rfind("REGEDIT4", 0) == 0 || c.line == 1 ? std::string(c.text)
                                                                                        : head + c.text;
        try {
            RegFile::Parse(text, kFile);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const RegistryError& e) {
            std::string want = std::string("Registry file '") + kFile + "' is damaged at line " +
                               std::to_string(c.line) + " (";
            // The message must begin with this prefix; a reason in parentheses follows it.
            EXPECT_EQ(e.Message().rfind(want, 0), 0u) << e.Message();
        }
    }
}

}  // namespace smtpclt::platform
