#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/RegFile.h"
#include "platform/RegistryException.h"

// The per-user registry store: one REGEDIT4 text file holding every root.
//
// A TRegAccess is one access to the store. Keys opened through it share one
// set of changes: they are applied in memory at once (so the access reads its
// own writes) and reach the file together, in one atomic save, when the last
// key open through the access is closed with Close(). A key dropped without
// Close() while it is the last one (an exception passing) discards them.
//
// A save takes an exclusive lock, re-reads the file and applies the changes to
// what it holds then, so saves of other processes to other keys are kept;
// it writes a temporary file in the same folder, flushes it and renames it
// over the old one. A file that cannot be parsed is never overwritten.

enum class TRegRights { raRead, raReadWrite };

// $SMTPCLT_REGISTRY when set, else $XDG_CONFIG_HOME/smtpclt/registry.reg,
// else ~/.config/smtpclt/registry.reg.
std::string DefaultRegistryFile();

class TRegKey;
namespace regdetail {
class TRegSession;
}

class TRegAccess {
public:
    // An empty file name means DefaultRegistryFile().
    explicit TRegAccess(const std::string& file_name = {});
    ~TRegAccess();
    TRegAccess(const TRegAccess&) = delete;
    TRegAccess& operator=(const TRegAccess&) = delete;

    const std::string& FileName() const;

    // Opens root\path (an empty path is the root itself); with create, missing
    // keys on the path are made. nullptr when the key does not exist, the path
    // is not a valid key path, or write rights are asked for a store file the
    // user may not write. Raises ERegistryException when the store file cannot
    // be read or parsed.
    std::unique_ptr<TRegKey> OpenKey(TRegRoot root, const std::string& path, TRegRights rights,
                                     bool create = false);

private:
    std::shared_ptr<regdetail::TRegSession> session_;
};

// An open key. Reads of a value that does not exist give empty text.
class TRegKey {
public:
    ~TRegKey();
    TRegKey(const TRegKey&) = delete;
    TRegKey& operator=(const TRegKey&) = delete;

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
    // ERegistryException when the file cannot be saved.
    void Close();

private:
    friend class TRegAccess;
    TRegKey(std::shared_ptr<regdetail::TRegSession> session, TRegRoot root,
            std::vector<std::string> path, std::weak_ptr<TRegNode> node, TRegRights rights);

    std::shared_ptr<TRegNode> Node() const;

    std::shared_ptr<regdetail::TRegSession> session_;
    TRegRoot root_;
    std::vector<std::string> path_;
    std::weak_ptr<TRegNode> node_;
    TRegRights rights_;
    bool open_ = true;
};
