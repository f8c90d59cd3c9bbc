#pragma once
#include <string>

namespace smtpclt::cli {

// Everything a descriptor gives until its end. A read interrupted by a
// signal is retried; any other failure raises FileReadError with what_failed.
std::string ReadAll(int fd, const std::string& what_failed);

// A whole file; FileOpenError when it cannot be opened.
std::string ReadFile(const std::string& path);

}  // namespace smtpclt::cli
