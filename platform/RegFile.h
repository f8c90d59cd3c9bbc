#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace smtpclt::platform {

// The registry roots. Every root lives in the one store file.
enum class RegRoot { kClassesRoot, kCurrentUser, kLocalMachine, kUsers, kCurrentConfig, kDynData };

// Value types, numbered as in the export format's "hex(n):" form. Other
// numbers read from a file are kept as they are.
enum class RegValueKind : std::uint32_t { kString = 1, kExpandString = 2, kBinary = 3, kDWord = 4 };

// A typed value. Data holds the stored bytes: strings with their terminating
// zero, a 32-bit number as four bytes, low byte first.
struct RegValue {
    RegValueKind kind = RegValueKind::kBinary;
    std::string data;

    static RegValue String(const std::string& s);
    static RegValue DWord(std::uint32_t v);
    bool operator==(const RegValue&) const = default;
};

// Orders names without regard to a..z case, as the registry compares them.
struct RegNameLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

// One key: its name as stored, its values in the order written, its sub-keys.
class RegNode {
public:
    explicit RegNode(std::string name) : name(std::move(name)) {}
    // Frees the keys below without one nested call per level.
    ~RegNode();
    RegNode(const RegNode&) = default;
    RegNode& operator=(const RegNode&) = default;

    std::string name;

    const RegValue* FindValue(const std::string& name) const;
    void SetValue(const std::string& name, const RegValue& value);
    const std::vector<std::pair<std::string, RegValue>>& Values() const { return values_; }

    std::shared_ptr<RegNode> Find(const std::string& name) const;
    std::shared_ptr<RegNode> Ensure(const std::string& name);
    bool Remove(const std::string& name);
    // Sub-key names in index order (case-insensitive alphabetical).
    std::vector<std::string> SubKeyNames() const;
    const std::map<std::string, std::shared_ptr<RegNode>, RegNameLess>& SubKeys() const { return sub_keys_; }

private:
    std::vector<std::pair<std::string, RegValue>> values_;
    std::map<std::string, std::shared_ptr<RegNode>, RegNameLess> sub_keys_;
};

// The whole store in memory and its text form, the REGEDIT4 export format.
class RegFile {
public:
    RegFile();
    RegFile(RegFile&&) = default;
    RegFile& operator=(RegFile&&) = default;

    // Raises RegistryError naming file_name when text is not a store file.
    static RegFile Parse(const std::string& text, const std::string& file_name);
    std::string Serialize() const;

    std::shared_ptr<RegNode> Root(RegRoot root) const;
    // nullptr when a key on the path is missing.
    std::shared_ptr<RegNode> Find(RegRoot root, const std::vector<std::string>& path) const;
    std::shared_ptr<RegNode> Ensure(RegRoot root, const std::vector<std::string>& path);
    // Removes the last key of a non-empty path with everything below it.
    bool Delete(RegRoot root, const std::vector<std::string>& path);

    // Splits a key path at backslashes; one leading backslash is allowed.
    // False for an empty part or a name holding a control character.
    static bool SplitPath(const std::string& path, std::vector<std::string>& parts);

    static const char* RootName(RegRoot root);

private:
    std::array<std::shared_ptr<RegNode>, 6> roots_;
};

}  // namespace smtpclt::platform
