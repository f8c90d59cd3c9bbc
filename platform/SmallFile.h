#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace smtpclt::platform {

// Settings and secrets are small; more is a mistake such as /dev/zero.
inline constexpr std::size_t kSmallFileLimit = 64 * 1024;

// A small file's text and what fstat said of it when it was read.
struct SmallFile {
    std::string text;
    uid_t owner = 0;
    mode_t mode = 0;  // permission bits only
};

// A file of settings or secrets, opened once (symbolic links followed) and
// checked and read through that one descriptor, so no other file can stand
// in between. The open does not wait for a writer of a FIFO. Raises
// FileOpenError when it cannot be opened, is no regular file or holds more
// than limit bytes, FileReadError when a read fails.
SmallFile ReadSmallFile(const std::string& path, std::size_t limit = kSmallFileLimit);

}  // namespace smtpclt::platform
