#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace smtpclt::cli {

// One message of a batch, or why a source gave none.
struct BatchItem {
    std::string source;               // the path; "PATH:N" for the Nth message (from 1) of an mbox
    std::optional<std::string> text;  // the message's bytes as stored (line ends untouched)
    std::string error;                // when no text: why, e.g. "not a message: no header field at its start"
};

// The messages of --batch, one at a time, from files, folders and standard
// input ("-"), in the order given.
//
// A file whose first line starts with "From " is an mbox in the mboxrd form:
// every line starting "From " ends the message before it and is dropped, a
// line starting ">From ", ">>From ", ... loses one ">", and the empty line a
// writer puts before each "From " line (and at the end of the file) is no
// part of the message. Any other file is one message. A folder gives its
// regular files in byte order of their names, each as a file; names starting
// with "." and subfolders are skipped (a Maildir's cur/new/tmp too).
//
// A source that cannot be read, an empty one, or a text whose first line is
// no header field gives an item with the reason, and the next source follows.
// Only the message being handed out is in memory.
class BatchInput {
public:
    explicit BatchInput(std::vector<std::string> paths);
    ~BatchInput();
    BatchInput(const BatchInput&) = delete;
    BatchInput& operator=(const BatchInput&) = delete;

    // The next message in order; none at the end.
    std::optional<BatchItem> Next();

private:
    class LineReader;

    // The item of a path given, or none when it opens a folder or an mbox
    // whose messages follow.
    std::optional<BatchItem> StartPath(const std::string& path);
    // The same for one file (or standard input) read by reader.
    std::optional<BatchItem> StartFile(const std::string& source, std::unique_ptr<LineReader> reader);
    std::optional<BatchItem> StartFile(const std::string& path);
    // The next message of the open mbox; closes it after its last.
    BatchItem NextOfMbox();

    std::vector<std::string> paths_;
    std::size_t next_path_ = 0;
    // The folder being read and the names of its files, in order (names
    // only: a Maildir's are short enough to need no memory of their own).
    std::string folder_;
    std::vector<std::string> folder_names_;
    std::size_t next_file_ = 0;
    // Open while an mbox may have messages left, just after a "From " line.
    std::unique_ptr<LineReader> mbox_;
    std::string mbox_source_;
    int mbox_count_ = 0;
};

}  // namespace smtpclt::cli
