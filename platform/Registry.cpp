/*
 * Gives processes shared, locked access to the registry store file. A RegAccess owns one
 * RegSession: its first OpenKey loads the file into the working tree, each RegKey reads and edits
 * that tree through a weak pointer to its node, and each edit is also recorded as a RegChange.
 * When the last open key is closed, the session takes an exclusive lock, reads the file again,
 * replays the recorded changes on it and replaces the file through a synced temporary file. If
 * that last key is only destroyed, the changes are given up. All keys of one access share
 * open_keys, the change list and the working tree.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/ConfigDirectory.h"
#include "platform/Environment.h"
#include "platform/TextUtils.h"

namespace smtpclt::platform {

namespace reg_detail {

// One change of an access, kept so a save can apply it to the file as it is
// under the lock.
struct RegChange {
    enum class ChangeKind { kCreate, kDelete, kSetValue } kind;
    RegRoot root;
    // The key path below root. kDelete removes the key itself; the other kinds create it as
    // needed.
    std::vector<std::string> path;
    // name and value are used only by kSetValue.
    std::string name;
    RegValue value;
};

// changes holds the edits not yet saved; open_keys counts the keys opened through this session and
// not yet closed or destroyed.
class RegSession {
public:
    explicit RegSession(std::string file_name) : file_name(std::move(file_name)) {}

    void Load();
    void Release(bool save);

    std::string file_name;
    RegFile working;
    std::vector<RegChange> changes;
    int open_keys = 0;

private:
    void Save();
};

}  // namespace reg_detail

using reg_detail::RegChange;
using reg_detail::RegSession;

namespace {

// Every failure of the file system ends here, as one kind of message.
[[noreturn]] void FileError(const char* action, const std::string& file, int err) {
    // err is turned into the system's text for that code, and action completes "Cannot ... the
    // registry file".
    throw RegistryError(std::string("Cannot ") + action + " the registry file '" + file +
                        "': " + std::system_category().message(err));
}

class FileDescriptor {
public:
    // Owns fd and closes it on destruction unless Release has handed it back; a negative fd is
    // never closed, so a failed open can be wrapped.
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// "/a/b" gives "/a", "/x" gives "/", and a bare name gives ".".
std::string FolderOf(const std::string& file) {
    std::size_t slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return file.substr(0, slash);
}

// False when the file does not exist.
bool ReadWholeFile(const std::string& file, std::string& out) {
    // A missing file is not an error, because the store then reads as empty. Any other failure to
    // open or read throws, and a read interrupted by a signal is retried.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        if (errno == ENOENT) return false;
        FileError("read", file, errno);
    }
    out.clear();
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            FileError("read", file, errno);
        }
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

RegFile LoadFile(const std::string& file) {
    std::string content;
    if (!ReadWholeFile(file, content)) return RegFile();
    return RegFile::Parse(content, file);
}

// The store's folder is private to the user.
void MakeFolders(const std::string& folder, const std::string& file) {
    // Starts at 1 so that an absolute path does not try to create the empty name. For
    // "/home/u/.cfg" it creates /home, /home/u and /home/u/.cfg in turn and ignores those that
    // exist.
    for (std::size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos != folder.size() && folder[pos] != '/') continue;
        std::string prefix = folder.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            FileError("create the folder of", file, errno);
    }
}

// Whether the user may replace the file (or create it in the nearest folder
// that exists).
bool MayWrite(const std::string& file) {
    // AT_EACCESS checks with the effective user and group ids. An existing file needs write
    // permission. Otherwise the nearest existing folder up the path must allow writing and
    // entering, and reaching "/" or "." without finding one gives false.
    if (::faccessat(AT_FDCWD, file.c_str(), F_OK, AT_EACCESS) == 0)
        return ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0;
    std::string folder = FolderOf(file);
    while (::faccessat(AT_FDCWD, folder.c_str(), F_OK, AT_EACCESS) != 0) {
        if (folder == "/" || folder == ".") return false;
        folder = FolderOf(folder);
    }
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

void WriteAll(int fd, const std::string& data, const std::string& file) {
    std::size_t done = 0;
    // write may store fewer bytes than asked, so the loop goes on after them; a write interrupted
    // by a signal is retried.
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            FileError("save", file, errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

// Replays a change on the store as just read. Deleting a key that is already gone has no effect,
// and setting a value creates its key again if another process deleted it.
void Apply(RegFile& file, const RegChange& c) {
    switch (c.kind) {
        case RegChange::ChangeKind::kCreate:
            file.Ensure(c.root, c.path);
            break;
        case RegChange::ChangeKind::kDelete:
            file.Delete(c.root, c.path);
            break;
        case RegChange::ChangeKind::kSetValue:
            file.Ensure(c.root, c.path)->SetValue(c.name, c.value);
            break;
    }
}

}  // namespace

std::string DefaultRegistryFile() {
    // A non-empty SMTPCLT_REGISTRY names the file; otherwise it is registry.reg in
    // ConfigDirectory().
    std::string file = Env("SMTPCLT_REGISTRY");
    if (!file.empty()) return file;
    return ConfigDirectory() + "/registry.reg";
}

// Replaces the working tree whole, which also drops in-memory edits whose changes were given up.
void RegSession::Load() { working = LoadFile(file_name); }

void RegSession::Release(bool save) {
    // Only the release of the last open key acts, and only if something changed. A key destroyed
    // while others stay open therefore leaves its changes to be saved by a later Close.
    if (--open_keys > 0 || changes.empty()) return;
    if (!save) {
        changes.clear();  // dropped without Close(): the changes are given up
        return;
    }
    try {
        Save();
    } catch (...) {
        // A failed save also gives up the changes, so the next OpenKey starts again from the file.
        // The error goes on to the caller of Close.
        changes.clear();
        throw;
    }
    changes.clear();
}

void RegSession::Save() {
    MakeFolders(FolderOf(file_name), file_name);
    std::string lock_name = file_name + ".lock";
    // The lock sits in a separate .lock file because the store itself is replaced by rename. flock
    // waits for other savers and stays held until lock is closed at the end of Save, after the
    // rename.
    FileDescriptor lock(::open(lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.Get() < 0) FileError("lock", file_name, errno);
    while (::flock(lock.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) FileError("lock", file_name, errno);
    }

    // What other processes saved since this access read the file is kept.
    RegFile fresh = LoadFile(file_name);
    // Only this access's own changes are replayed, in the order they were made, over what is on
    // disk now. Two processes that edit different values therefore both keep their edits.
    for (const auto& c : changes) Apply(fresh, c);
    std::string content = fresh.Serialize();

    std::string temp_name = file_name + ".tmp";
    ::unlink(temp_name.c_str());
    // The leftover temporary file was removed first, so O_EXCL can create a new one.
    FileDescriptor temp(::open(temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (temp.Get() < 0) FileError("save", file_name, errno);
    try {
        struct stat st;
        // The new file takes the permission bits of the file it replaces; a store created here
        // keeps 0600.
        if (::stat(file_name.c_str(), &st) == 0) ::fchmod(temp.Get(), st.st_mode & 07777);
        WriteAll(temp.Get(), content, file_name);
        // The data is synced before the rename, so after a crash the name holds either the old or
        // the new content. Closing through Release keeps the destructor from closing the fd a
        // second time.
        if (::fsync(temp.Get()) != 0) FileError("save", file_name, errno);
        if (::close(temp.Release()) != 0) FileError("save", file_name, errno);
        if (::rename(temp_name.c_str(), file_name.c_str()) != 0) FileError("save", file_name, errno);
    } catch (...) {
        ::unlink(temp_name.c_str());
        throw;
    }
    // The rename itself must survive a crash.
    FileDescriptor folder(::open(FolderOf(file_name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0) ::fsync(folder.Get());
    // The working tree now holds the merged store, including what other processes saved.
    working = std::move(fresh);
}

// ---------------------------------------------------------------------------

RegAccess::RegAccess(const std::string& file_name)
    : session_(std::make_shared<RegSession>(file_name.empty() ? DefaultRegistryFile() : file_name)) {}

RegAccess::~RegAccess() = default;

const std::string& RegAccess::FileName() const { return session_->file_name; }

// A read-write key is refused with nullptr when the file could not be written, before anything is
// loaded. The file is read only when no key of this access is open, so keys open at the same time
// see one tree and each other's edits.
std::unique_ptr<RegKey> RegAccess::OpenKey(RegRoot root, const std::string& path, RegRights rights,
                                           bool create) {
    std::vector<std::string> parts;
    if (!RegFile::SplitPath(path, parts)) return nullptr;
    if (rights == RegRights::kReadWrite && !MayWrite(session_->file_name)) return nullptr;
    if (session_->open_keys == 0) session_->Load();
    std::shared_ptr<RegNode> node = session_->working.Find(root, parts);
    if (!node) {
        if (!create) return nullptr;
        node = session_->working.Ensure(root, parts);
        // kCreate is recorded so that the new key reaches the file even if no value is ever set in
        // it.
        session_->changes.push_back({RegChange::ChangeKind::kCreate, root, parts, {}, {}});
    }
    ++session_->open_keys;
    // The key holds only a weak pointer, so once another key deletes its node it reads as empty
    // and refuses writes.
    return std::unique_ptr<RegKey>(new RegKey(session_, root, std::move(parts), node, rights));
}

// ---------------------------------------------------------------------------

RegKey::RegKey(std::shared_ptr<reg_detail::RegSession> session, RegRoot root, std::vector<std::string> path,
               std::weak_ptr<RegNode> node, RegRights rights)
    : session_(std::move(session)),
      root_(root),
      path_(std::move(path)),
      node_(std::move(node)),
      rights_(rights) {}

// An open key that is destroyed without Close is released without saving.
RegKey::~RegKey() {
    if (open_) {
        open_ = false;
        session_->Release(false);
    }
}

// A second Close does nothing. The save happens only when this is the last open key of the access,
// and its file errors come out as RegistryError.
void RegKey::Close() {
    if (!open_) return;
    open_ = false;
    session_->Release(true);
}

// Null once the key is closed or its node has been freed.
std::shared_ptr<RegNode> RegKey::Node() const { return open_ ? node_.lock() : nullptr; }

bool RegKey::ValueExists(const std::string& name) const {
    auto node = Node();
    return node && node->FindValue(name);
}

// A missing key or value reads as an empty string. String and expand-string data are cut at the
// first zero, so "ab" with its zero gives "ab", and data with no zero is returned whole; other
// kinds throw.
std::string RegKey::ReadString(const std::string& name) const {
    auto node = Node();
    const RegValue* v = node ? node->FindValue(name) : nullptr;
    if (!v) return {};
    if (v->kind != RegValueKind::kString && v->kind != RegValueKind::kExpandString)
        throw RegistryError("Invalid data type for '" + name + "'");
    return v->data.substr(0, v->data.find('\0'));
}

// Returns the raw bytes of binary data and of any kind other than the two string kinds and dword,
// which throw.
std::string RegKey::ReadBinary(const std::string& name) const {
    auto node = Node();
    const RegValue* v = node ? node->FindValue(name) : nullptr;
    if (!v) return {};
    if (v->kind == RegValueKind::kString || v->kind == RegValueKind::kExpandString ||
        v->kind == RegValueKind::kDWord)
        throw RegistryError("Invalid data type for '" + name + "'");
    return v->data;
}

// The value text is not checked: data with control bytes is still stored, and Serialize later
// writes it in hex(1) form. The change is recorded with this key's full path so that a save can
// replay it.
void RegKey::WriteString(const std::string& name, const std::string& value) {
    auto node = Node();
    // A name with a line break or zero byte cannot be kept in the file.
    bool storable = !HasLineBreakOrNul(name);
    if (!node || rights_ != RegRights::kReadWrite || !storable)
        throw RegistryError("Failed to set data for '" + name + "'");
    RegValue v = RegValue::String(value);
    node->SetValue(name, v);
    session_->changes.push_back({RegChange::ChangeKind::kSetValue, root_, path_, name, v});
}

std::vector<std::string> RegKey::SubKeyNames() const {
    auto node = Node();
    return node ? node->SubKeyNames() : std::vector<std::string>{};
}

// path is relative to this key, and an empty path fails, so a key cannot delete itself. The change
// is recorded with the path from the root: key Software\App deleting Old\Sub records Software,
// App, Old, Sub.
bool RegKey::DeleteKey(const std::string& path) {
    auto node = Node();
    std::vector<std::string> parts;
    if (!node || rights_ != RegRights::kReadWrite || !RegFile::SplitPath(path, parts) || parts.empty())
        return false;
    auto parent = node;
    for (std::size_t i = 0; i + 1 < parts.size() && parent; ++i) parent = parent->Find(parts[i]);
    if (!parent || !parent->Remove(parts.back())) return false;
    std::vector<std::string> full = path_;
    full.insert(full.end(), parts.begin(), parts.end());
    session_->changes.push_back({RegChange::ChangeKind::kDelete, root_, full, {}, {}});
    return true;
}

}  // namespace smtpclt::platform
