#pragma once
#include <string>

#include "platform/SmallFile.h"

namespace smtpclt::cli {

// Everything a descriptor gives until its end. A read interrupted by a
// signal is retried; any other failure raises FileReadError with what_failed.
std::string ReadAll(int fd, const std::string& what_failed);

// A whole file; FileOpenError when it cannot be opened.
std::string ReadFile(const std::string& path);

// Files of settings and secrets, read as the window reads its own.
using platform::kSmallFileLimit;
using platform::ReadSmallFile;
using platform::SmallFile;

}  // namespace smtpclt::cli
