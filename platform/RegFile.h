#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The registry roots. Every root lives in the one store file.
enum class TRegRoot {
    rtClassesRoot,
    rtCurrentUser,
    rtLocalMachine,
    rtUsers,
    rtCurrentConfig,
    rtDynData
};

// Value types, numbered as in the export format's "hex(n):" form. Other
// numbers read from a file are kept as they are.
enum class TRegValueKind : std::uint32_t {
    vkString = 1,
    vkExpandString = 2,
    vkBinary = 3,
    vkDWord = 4
};

// A typed value. Data holds the stored bytes: strings with their terminating
// zero, a 32-bit number as four bytes, low byte first.
struct TRegValue {
    TRegValueKind kind = TRegValueKind::vkBinary;
    std::string data;

    static TRegValue String(const std::string& s);
    static TRegValue DWord(std::uint32_t v);
    bool operator==(const TRegValue&) const = default;
};

// Orders names without regard to a..z case, as the registry compares them.
struct TRegNameLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

// One key: its name as stored, its values in the order written, its sub-keys.
class TRegNode {
public:
    explicit TRegNode(std::string name) : name(std::move(name)) {}

    std::string name;

    const TRegValue* FindValue(const std::string& name) const;
    void SetValue(const std::string& name, const TRegValue& value);
    const std::vector<std::pair<std::string, TRegValue>>& Values() const { return values_; }

    std::shared_ptr<TRegNode> Find(const std::string& name) const;
    std::shared_ptr<TRegNode> Ensure(const std::string& name);
    bool Remove(const std::string& name);
    // Sub-key names in index order (case-insensitive alphabetical).
    std::vector<std::string> SubKeyNames() const;
    const std::map<std::string, std::shared_ptr<TRegNode>, TRegNameLess>& SubKeys() const {
        return sub_keys_;
    }

private:
    std::vector<std::pair<std::string, TRegValue>> values_;
    std::map<std::string, std::shared_ptr<TRegNode>, TRegNameLess> sub_keys_;
};

// The whole store in memory and its text form, the REGEDIT4 export format.
class TRegFile {
public:
    TRegFile();
    TRegFile(TRegFile&&) = default;
    TRegFile& operator=(TRegFile&&) = default;

    // Raises ERegistryException naming fileName when text is not a store file.
    static TRegFile Parse(const std::string& text, const std::string& file_name);
    std::string Serialize() const;

    std::shared_ptr<TRegNode> Root(TRegRoot root) const;
    // nullptr when a key on the path is missing.
    std::shared_ptr<TRegNode> Find(TRegRoot root, const std::vector<std::string>& path) const;
    std::shared_ptr<TRegNode> Ensure(TRegRoot root, const std::vector<std::string>& path);
    // Removes the last key of a non-empty path with everything below it.
    bool Delete(TRegRoot root, const std::vector<std::string>& path);

    // Splits a key path at backslashes; one leading backslash is allowed.
    // False for an empty part or a name holding a control character.
    static bool SplitPath(const std::string& path, std::vector<std::string>& parts);

    static const char* RootName(TRegRoot root);

private:
    std::array<std::shared_ptr<TRegNode>, 6> roots_;
};
