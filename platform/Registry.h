#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/RegFile.h"
#include "platform/RegistryError.h"

namespace smtpclt::platform {

// The per-user registry store: one REGEDIT4 text file holding every root.
//
// A RegAccess is one access to the store. Keys opened through it share one
// set of changes: they are applied in memory at once (so the access reads its
// own writes) and reach the file together, in one atomic save, when the last
// key open through the access is closed with Close(). A key dropped without
// Close() while it is the last one (an exception passing) discards them.
//
// A save takes an exclusive lock, re-reads the file and applies the changes to
// what it holds then, so saves of other processes to other keys are kept;
// it writes a temporary file in the same folder, flushes it and renames it
// over the old one. A file that cannot be parsed is never overwritten.

enum class RegRights { kRead, kReadWrite };

// $SMTPCLT_REGISTRY when set, else $XDG_CONFIG_HOME/smtpclt/registry.reg,
// else ~/.config/smtpclt/registry.reg.
std::string DefaultRegistryFile();

class RegKey;
namespace reg_detail {
class RegSession;
}

class RegAccess {
public:
    // An empty file name means DefaultRegistryFile().
    explicit RegAccess(const std::string& file_name = {});
    ~RegAccess();
    RegAccess(const RegAccess&) = delete;
    RegAccess& operator=(const RegAccess&) = delete;

    const std::string& FileName() const;

    // Opens root\path (an empty path is the root itself); with create, missing
    // keys on the path are made. nullptr when the key does not exist, the path
    // is not a valid key path, or write rights are asked for a store file the
    // user may not write. Raises RegistryError when the store file cannot
    // be read or parsed.
    std::unique_ptr<RegKey> OpenKey(RegRoot root, const std::string& path, RegRights rights,
                                    bool create = false);

private:
    std::shared_ptr<reg_detail::RegSession> session_;
};

// An open key. Reads of a value that does not exist give empty text.
class RegKey {
public:
    ~RegKey();
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    bool ValueExists(const std::string& name) const;
    // A string or expandable string up to its first zero byte; any other type
    // raises "Invalid data type for '<name>'".
    std::string ReadString(const std::string& name) const;
    // The stored bytes whole; a string, expandable string or 32-bit number
    // raises "Invalid data type for '<name>'".
    std::string ReadBinary(const std::string& name) const;
    // Raises "Failed to set data for '<name>'" when the key was opened for
    // reading only or has been deleted.
    void WriteString(const std::string& name, const std::string& value);
    // Sub-key names in index order.
    std::vector<std::string> SubKeyNames() const;
    // Deletes the last key of a path below this one with all its values and
    // keys; the keys above it stay. False when it is missing or this key was
    // opened for reading only.
    bool DeleteKey(const std::string& path);
    // Closing the last key of the access saves its changes; may raise
    // RegistryError when the file cannot be saved.
    void Close();

private:
    friend class RegAccess;
    RegKey(std::shared_ptr<reg_detail::RegSession> session, RegRoot root, std::vector<std::string> path,
           std::weak_ptr<RegNode> node, RegRights rights);

    std::shared_ptr<RegNode> Node() const;

    std::shared_ptr<reg_detail::RegSession> session_;
    RegRoot root_;
    std::vector<std::string> path_;
    std::weak_ptr<RegNode> node_;
    RegRights rights_;
    bool open_ = true;
};

}  // namespace smtpclt::platform
