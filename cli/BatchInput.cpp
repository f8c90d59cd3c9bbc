/*
 * Turns the --batch paths into BatchItems, one per call to Next. Next looks first at an open mbox,
 * then at the rest of an opened folder, and only then at the next path, so an mbox found in a
 * folder is drained before the folder's next file. StartPath turns a folder into a sorted list of
 * file names, and StartFile reads a source's first line through a LineReader to choose among three
 * results: an mbox, which is kept open for NextOfMbox; one whole message; or an error item.
 * NextOfMbox reads up to the next separator and closes the mbox once a message ends without one.
 */
#include "cli/BatchInput.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "mime/MessageField.h"
#include "platform/Error.h"
#include "platform/FileStream.h"
#include "platform/Stream.h"

namespace smtpclt::cli {

namespace {

namespace fs = std::filesystem;

// The path that stands for standard input.
const char* const kStandardInput = "-";
// An mbox's separator line starts so (RFC 4155 appendix A); quoted as
// ">From ", ">>From ", ... inside a message in the mboxrd form.
constexpr std::string_view kSeparator = "From ";

const char* const kEmptyFile = "the file is empty";
const char* const kEmptyMessage = "the message is empty";
const char* const kNoHeaderField = "not a message: no header field at its start";

// substr clips to the line's length, so a line "From" with no space is no separator.
bool IsSeparator(std::string_view line) { return line.substr(0, kSeparator.size()) == kSeparator; }

bool IsBlankLine(std::string_view line) { return line == "\n" || line == "\r\n"; }

// ">>From " gives ">From "; any other line is left as it is.
void Unquote(std::string& line) {
    // quotes is the count of leading '>': ">>From a" gives 2, the rest "From a" is a separator,
    // and one '>' goes, leaving ">From a". A line of '>' only gives npos and is left alone.
    const std::size_t quotes = line.find_first_not_of('>');
    if (quotes > 0 && quotes != std::string::npos && IsSeparator(std::string_view(line).substr(quotes)))
        line.erase(0, 1);
}

// Whether a message's first line is a header field ("Name:", RFC 5322 section 2.2).
bool StartsWithField(std::string_view first_line) {
    // Only the text before the first colon is checked: "Subject: hi" checks "Subject"; a line with
    // no colon is never a field.
    const std::size_t colon = first_line.find(':');
    return colon != std::string_view::npos && mime::IsFieldName(first_line.substr(0, colon));
}

// Standard input, read as it comes.
class StandardInputStream : public platform::Stream {
public:
    // A read cut off by a signal (EINTR) is tried again; 0 at the end of input is what makes
    // LineReader's Fill report the end.
    std::size_t Read(void* buffer, std::size_t count) override {
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, count);
            if (n >= 0) {
                position_ += n;
                return static_cast<std::size_t>(n);
            }
            if (errno != EINTR) throw platform::FileReadError("Cannot read standard input.");
        }
    }
    std::size_t Write(const void* /*buffer*/, std::size_t /*count*/) override { return 0; }
    std::int64_t Size() const override { return -1; }
    std::int64_t Position() const override { return position_; }

private:
    std::int64_t position_ = 0;
};

}  // namespace

// Lines with their line ends (LF, or CR LF), the last one perhaps without.
class BatchInput::LineReader {
public:
    // The buffer holds the unread bytes between start_ and end_; it is refilled only once they are
    // used up.
    explicit LineReader(std::unique_ptr<platform::Stream> stream)
        : stream_(std::move(stream)), buffer_(platform::FileStream::kBufferSize) {}

    // False at the end. Raises the stream's FileReadError.
    bool ReadLine(std::string& line) {
        // A line longer than the buffer is put together over several Fills. A last line with no
        // '\n' still gives true; the call after it finds nothing and gives false.
        line.clear();
        for (;;) {
            const char* begin = buffer_.data() + start_;
            const char* end = buffer_.data() + end_;
            const char* newline = std::find(begin, end, '\n');
            if (newline != end) {
                line.append(begin, newline + 1);
                start_ += static_cast<std::size_t>(newline + 1 - begin);
                return true;
            }
            line.append(begin, end);
            start_ = end_;
            if (!Fill()) return !line.empty();
        }
    }

    // Everything left, after text.
    void ReadRest(std::string& text) {
        // Bytes already in the buffer go first, so nothing read ahead by ReadLine is lost.
        do {
            text.append(buffer_.data() + start_, buffer_.data() + end_);
            start_ = end_;
        } while (Fill());
    }

private:
    bool Fill() {
        start_ = 0;
        end_ = stream_->Read(buffer_.data(), buffer_.size());
        return end_ > 0;
    }

    std::unique_ptr<platform::Stream> stream_;
    std::vector<char> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

BatchInput::BatchInput(std::vector<std::string> paths) : paths_(std::move(paths)) {}

BatchInput::~BatchInput() = default;

// A start that gives no item has opened a folder or an mbox, so the loop goes round to read from
// it. For paths {"a.mbox"}, StartPath opens the mbox, and the next turn returns "a.mbox:1".
std::optional<BatchItem> BatchInput::Next() {
    for (;;) {
        if (mbox_) return NextOfMbox();
        if (next_file_ < folder_names_.size()) {
            const std::string path = (fs::path(folder_) / folder_names_[next_file_++]).string();
            if (std::optional<BatchItem> item = StartFile(path)) return item;
            continue;
        }
        // The folder is done: its names are dropped before the next path is opened.
        folder_names_.clear();
        next_file_ = 0;
        if (next_path_ == paths_.size()) return std::nullopt;
        if (std::optional<BatchItem> item = StartPath(paths_[next_path_++])) return item;
    }
}

std::optional<BatchItem> BatchInput::StartPath(const std::string& path) {
    if (path == kStandardInput)
        return StartFile(path, std::make_unique<LineReader>(std::make_unique<StandardInputStream>()));
    std::error_code error;
    // A path that does not exist is no folder either, so StartFile is the one that reports the
    // failure to open it.
    if (!fs::is_directory(path, error)) return StartFile(path);
    std::vector<std::string> names;
    fs::directory_iterator entry(path, error);
    // Stops at the first error of the listing; the names gathered so far are dropped, and an error
    // item goes out in their place.
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
        std::string name = entry->path().filename().string();
        // Dot files (a lock, an editor's leftovers) and subfolders hold no message here.
        std::error_code type_error;
        if (name.front() == '.' || !entry->is_regular_file(type_error)) continue;
        names.push_back(std::move(name));
    }
    if (error)
        return BatchItem{path, std::nullopt, "Cannot read folder \"" + path + "\". " + error.message()};
    // std::string compares bytes as unsigned char, as memcmp does.
    std::sort(names.begin(), names.end());
    folder_ = path;
    folder_names_ = std::move(names);
    next_file_ = 0;
    // No item: the loop in Next goes on to folder_names_, and an empty folder gives nothing at
    // all.
    return std::nullopt;
}

std::optional<BatchItem> BatchInput::StartFile(const std::string& path) {
    std::unique_ptr<platform::Stream> stream;
    try {
        stream = std::make_unique<platform::FileStream>(path);
    } catch (const Error& e) {
        return BatchItem{path, std::nullopt, e.what()};
    }
    return StartFile(path, std::make_unique<LineReader>(std::move(stream)));
}

std::optional<BatchItem> BatchInput::StartFile(const std::string& source,
                                               std::unique_ptr<LineReader> reader) {
    try {
        std::string text;
        if (!reader->ReadLine(text)) return BatchItem{source, std::nullopt, kEmptyFile};
        // The "From " line is dropped, and the reader is kept so that NextOfMbox starts just after
        // it.
        if (IsSeparator(text)) {
            mbox_ = std::move(reader);
            mbox_source_ = source;
            mbox_count_ = 0;
            return std::nullopt;
        }
        // A file that is no message is not read further.
        if (!StartsWithField(text)) return BatchItem{source, std::nullopt, kNoHeaderField};
        // text already holds the first line, so the rest is appended after it.
        reader->ReadRest(text);
        return BatchItem{source, std::move(text), {}};
    } catch (const Error& e) {
        // A read error ends this source alone; Next goes on with the next one.
        return BatchItem{source, std::nullopt, e.what()};
    }
}

BatchItem BatchInput::NextOfMbox() {
    // Numbered from 1, and counted even when the item is an error.
    BatchItem item{mbox_source_ + ":" + std::to_string(++mbox_count_), std::nullopt, {}};
    std::string text;
    // A blank line is the message's only once a line other than a separator follows it.
    std::string blank;
    std::string line;
    bool separated = false;
    try {
        while (mbox_->ReadLine(line)) {
            if (IsSeparator(line)) {
                separated = true;
                break;
            }
            text += blank;
            blank.clear();
            if (IsBlankLine(line)) {
                blank = line;
                continue;
            }
            Unquote(line);
            text += line;
        }
    } catch (const Error& e) {
        // The rest of the file cannot be told apart.
        mbox_.reset();
        item.error = e.what();
        return item;
    }
    // A separator leaves the mbox open just after it; the end of the file closes it.
    if (!separated) mbox_.reset();
    // Two separators in a row give an empty message: an error item, with the count still moved on.
    if (text.empty()) {
        item.error = kEmptyMessage;
    } else if (!StartsWithField(std::string_view(text).substr(0, text.find('\n')))) {
        item.error = kNoHeaderField;
    } else {
        item.text = std::move(text);
    }
    return item;
}

}  // namespace smtpclt::cli
