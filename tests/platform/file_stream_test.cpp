// The read-only file stream: what it reads, where it stands, and the text
// of its errors.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "platform/FileStream.h"
#include "support/ScratchDir.h"

namespace smtpclt::platform {

namespace {

// The fixed seed 11 gives the same bytes on every run; any byte value, zero included, may appear,
// so the stream is checked as binary data.
std::string Bytes(std::size_t n) {
    std::mt19937 rng(11);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

class FileStreamTest : public ::testing::Test {
protected:
    ScratchDir dir_;
};

TEST_F(FileStreamTest, ReadsTheWholeFileInAnyMixOfSizes) {
    // Three whole buffers plus 77 bytes, so the last read ends partway into a buffer.
    const std::size_t size = 3 * FileStream::kBufferSize + 77;
    const std::string data = Bytes(size);
    const std::string path = dir_.Path("data.bin");
    WriteTextFile(path, data);

    FileStream file(path);
    EXPECT_EQ(file.Size(), static_cast<std::int64_t>(size));
    EXPECT_EQ(file.Position(), 0);
    // Small, odd and larger-than-buffer reads mixed, crossing buffer borders.
    const std::size_t steps[] = {1, 57, 45, FileStream::kBufferSize + 3, 1000, 2 * FileStream::kBufferSize};
    std::string got;
    // Large enough for the biggest step, which is twice the buffer size.
    std::vector<char> buffer(3 * FileStream::kBufferSize);
    // Cycles through the steps until every byte is in. Each read must return the amount asked for
    // or, at the end, what remains, and ASSERT_GT stops the loop if a read gives nothing early.
    for (std::size_t i = 0; got.size() < size; ++i) {
        const std::size_t want = steps[i % std::size(steps)];
        const std::size_t n = file.Read(buffer.data(), want);
        EXPECT_EQ(n, std::min(want, size - got.size()));
        ASSERT_GT(n, 0u);
        got.append(buffer.data(), n);
        EXPECT_EQ(file.Position(), static_cast<std::int64_t>(got.size()));
    }
    EXPECT_EQ(got, data);
    // At end of file a read returns 0 and nothing remains.
    EXPECT_EQ(file.Read(buffer.data(), 10), 0u);
    EXPECT_EQ(file.Remaining(), 0);
}

TEST_F(FileStreamTest, IsReadOnlyAndLetsOthersWrite) {
    const std::string path = dir_.Path("shared.txt");
    WriteTextFile(path, "abc");
    FileStream file(path);
    // The stream refuses writes by reporting 0 bytes written.
    EXPECT_EQ(file.Write("xyz", 3), 0u);
    // Another writer may still open and change the file while it is open.
    std::ofstream other(path, std::ios::binary | std::ios::app);
    ASSERT_TRUE(other.good());
    other << "def";
    other.close();
    // The test expects Size and Read to see the three bytes appended after the stream was opened.
    EXPECT_EQ(file.Size(), 6);
    char buffer[8] = {};
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 6u);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
    EXPECT_EQ(ReadTextFile(path), "abcdef");
}

TEST_F(FileStreamTest, OpenErrorsNameThePathAndTheReason) {
    // Each path is paired with the system's reason text; the message must be exactly "Cannot open
    // file", the quoted path, a period and that reason.
    const std::pair<std::string, std::string> cases[] = {
        {dir_.Path("missing.txt"), "No such file or directory"},
        {dir_.Path("missing/inner.txt"), "No such file or directory"},
        {dir_.Path("."), "Is a directory"},
        {"", "No such file or directory"},
    };
    for (const auto& [path, reason] : cases) {
        try {
            FileStream file(path);
            ADD_FAILURE() << "opened " << path;
        } catch (const FileOpenError& e) {
            EXPECT_EQ(e.Message(), "Cannot open file \"" + path + "\". " + reason);
        }
    }
    // A platform error like the others.
    EXPECT_THROW(FileStream(dir_.Path("none")), Error);
}

}  // namespace

}  // namespace smtpclt::platform
