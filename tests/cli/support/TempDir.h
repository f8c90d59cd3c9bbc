/*
 * Gives a test a folder under the system temporary directory, named by prefix and process id. The
 * folder is created when the object is made and removed with everything in it when the object is
 * destroyed. Write stores bytes in a file there in binary mode and returns its full path.
 */
#pragma once
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace smtpclt::cli {

// A folder of its own for a test's files, removed with everything in it.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "smtpclt_cli_")
        : path_(std::filesystem::temp_directory_path() / (prefix + std::to_string(getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path_ / name, std::ios::binary) << bytes;
        return Path(name);
    }
    std::string Path(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace smtpclt::cli
