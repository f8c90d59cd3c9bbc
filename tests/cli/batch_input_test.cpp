// The messages of --batch: single files, mbox files in the mboxrd form,
// folders and standard input, one message at a time, and a reason for every
// source that gives none.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/BatchInput.h"
#include "cli/support/TempDir.h"

namespace smtpclt::cli {

namespace {

using ::testing::HasSubstr;

// What an item gave: its text, or "error: " and the reason.
struct Got {
    std::string source;
    std::string outcome;
    bool operator==(const Got&) const = default;
};

void PrintTo(const Got& got, std::ostream* os) { *os << "{" << got.source << ", \"" << got.outcome << "\"}"; }

// Every item, in order; never more than limit (a reader that loops is a fault).
std::vector<Got> ReadAllItems(std::vector<std::string> paths, std::size_t limit = 100) {
    BatchInput input(std::move(paths));
    std::vector<Got> all;
    while (std::optional<BatchItem> item = input.Next()) {
        EXPECT_EQ(item->text.has_value(), item->error.empty()) << item->source;
        all.push_back({item->source, item->text ? *item->text : "error: " + item->error});
        if (all.size() > limit) {
            ADD_FAILURE() << "more than " << limit << " items";
            break;
        }
    }
    return all;
}

const char* const kEmptyFile = "error: the file is empty";
const char* const kEmptyMessage = "error: the message is empty";
const char* const kNoField = "error: not a message: no header field at its start";

struct MboxCase {
    const char* name;
    std::string bytes;
    // Each message: its number (":N" after the path) and what it gives.
    std::vector<std::pair<int, std::string>> messages;
};

class MboxTest : public ::testing::TestWithParam<MboxCase> {};

TEST_P(MboxTest, GivesEachMessageAsStored) {
    const MboxCase& c = GetParam();
    TempDir dir("smtpclt_batch_mbox_");
    const std::string path = dir.Write("box", c.bytes);
    std::vector<Got> expected;
    for (const auto& [number, outcome] : c.messages)
        expected.push_back({path + ":" + std::to_string(number), outcome});
    EXPECT_EQ(ReadAllItems({path}), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Mboxrd, MboxTest,
    ::testing::Values(
        // One '>' comes off a quoted separator; ">From:" and a '>' elsewhere stay.
        MboxCase{
            "QuotedFromLinesLoseOneQuote",
            "From alice@example.com Tue Mar  5 09:07:03 2024\n"
            "Subject: one\n\n>From here\n>>From there\n>>>From far\n>From: kept\n> From kept\nx >From kept\n",
            {{1,
              "Subject: one\n\nFrom here\n>From there\n>>From far\n>From: kept\n> From kept\nx >From "
              "kept\n"}}},
        // A quoted separator in a body stays in its message; an unquoted one
        // starts the next message, even without a blank line before it.
        MboxCase{
            "UnquotedFromInBodySeparates",
            "From a\nSubject: one\n\n>From the start\nbody\nFrom me to you\nthanks\n"
            "From b\nSubject: three\n\nthree\n",
            {{1, "Subject: one\n\nFrom the start\nbody\n"}, {2, kNoField}, {3, "Subject: three\n\nthree\n"}}},
        // The blank line before a separator, and at the file's end, is the
        // writer's; others, and a blank line that starts no separator, stay.
        MboxCase{"BlankLineBeforeSeparatorDropped",
                 "From a\nSubject: one\n\nbody\n\n\nFrom b\nSubject: two\n\ntwo\n\n\nend\n\n",
                 {{1, "Subject: one\n\nbody\n\n"}, {2, "Subject: two\n\ntwo\n\n\nend\n"}}},
        MboxCase{
            "CrLfKept",
            "From a\r\nSubject: one\r\n\r\n>From here\r\nbody\r\n\r\nFrom b\r\nSubject: two\r\n\r\ntwo\r\n",
            {{1, "Subject: one\r\n\r\nFrom here\r\nbody\r\n"}, {2, "Subject: two\r\n\r\ntwo\r\n"}}},
        MboxCase{"LastLineWithoutLineEnd", "From a\nSubject: one\n\nno end", {{1, "Subject: one\n\nno end"}}},
        // A bad message is reported with its number; the next one still comes.
        MboxCase{"EmptyAndHeaderlessMessages",
                 "From a\nFrom b\n\nFrom c\nhello\n\nFrom d\nSubject: four\n\nfour\n",
                 {{1, kEmptyMessage}, {2, kEmptyMessage}, {3, kNoField}, {4, "Subject: four\n\nfour\n"}}},
        MboxCase{"SeparatorOnly", "From a\n", {{1, kEmptyMessage}}}),
    [](const ::testing::TestParamInfo<MboxCase>& info) { return std::string(info.param.name); });

struct FileCase {
    const char* name;
    std::string bytes;
    std::string outcome;
};

class SingleFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(SingleFileTest, IsOneMessageOrAReason) {
    TempDir dir("smtpclt_batch_file_");
    const std::string path = dir.Write("message", GetParam().bytes);
    EXPECT_EQ(ReadAllItems({path}), (std::vector<Got>{{path, GetParam().outcome}}));
}

INSTANTIATE_TEST_SUITE_P(
    Files, SingleFileTest,
    ::testing::Values(
        // Not an mbox: a "From " line later is body text, ">From " stays quoted.
        FileCase{"LfMessage", "Subject: hi\n\nFrom me\n>From you\n", "Subject: hi\n\nFrom me\n>From you\n"},
        FileCase{"CrLfMessage", "X-Tag:\r\n\r\nbody\r\n\r\n", "X-Tag:\r\n\r\nbody\r\n\r\n"},
        FileCase{"Empty", "", kEmptyFile},
        FileCase{"TextWithoutField", "Dear Bob,\n\nhello: there\n", kNoField},
        FileCase{"BlankFirstLine", "\nSubject: late\n", kNoField},
        FileCase{"BlankInName", "Sub ject: x\n", kNoField}, FileCase{"NoName", ": x\n", kNoField},
        FileCase{"EightBitName", "Subj\xC3\xA9\x63t: x\n", kNoField},
        FileCase{"QuotedSeparatorFirst", ">From a\nSubject: x\n", kNoField},
        // A colon on the second line makes no field of the first.
        FileCase{"ColonOnNextLine", "Subject\n: x\n", kNoField}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST(BatchInputTest, FolderGivesFilesInByteOrderAndSkipsDotFilesAndSubfolders) {
    TempDir dir("smtpclt_batch_folder_");
    namespace fs = std::filesystem;
    const std::string folder = dir.Path("maildir");
    fs::create_directories(folder + "/cur");
    fs::create_directories(folder + "/.sub");
    dir.Write("maildir/cur/1", "Subject: in cur\n\n");
    dir.Write("maildir/.sub/1", "Subject: in a dot folder\n\n");
    dir.Write("maildir/.lock", "Subject: dot file\n\n");
    dir.Write("maildir/b", "Subject: b\n\n");
    dir.Write("maildir/a", "Subject: a\n\n");
    dir.Write("maildir/B", "Subject: B\n\n");
    dir.Write("maildir/10", "Subject: 10\n\n");
    dir.Write("maildir/9", "Subject: 9\n\n");
    // Above 127: after every ASCII name, as bytes compare unsigned.
    dir.Write("maildir/\xC3\xA9t\xC3\xA9", "Subject: summer\n\n");
    dir.Write("maildir/m", "From a\nSubject: m1\n\nFrom b\nSubject: m2\n");
    dir.Write("maildir/notes.txt", "shopping list\n");
    const std::string p = folder + "/";
    EXPECT_EQ(ReadAllItems({folder}), (std::vector<Got>{{p + "10", "Subject: 10\n\n"},
                                                        {p + "9", "Subject: 9\n\n"},
                                                        {p + "B", "Subject: B\n\n"},
                                                        {p + "a", "Subject: a\n\n"},
                                                        {p + "b", "Subject: b\n\n"},
                                                        {p + "m:1", "Subject: m1\n"},
                                                        {p + "m:2", "Subject: m2\n"},
                                                        {p + "notes.txt", kNoField},
                                                        {p + "\xC3\xA9t\xC3\xA9", "Subject: summer\n\n"}}));
}

TEST(BatchInputTest, SourceThatCannotBeReadIsReportedAndTheBatchGoesOn) {
    TempDir dir("smtpclt_batch_missing_");
    const std::string missing = dir.Path("missing");
    const std::string good = dir.Write("good", "Subject: good\n\n");
    const std::string empty_folder = dir.Path("empty");
    std::filesystem::create_directories(empty_folder);
    BatchInput input({missing, empty_folder, good, missing});
    for (int round = 0; round < 2; ++round) {
        const std::optional<BatchItem> item = input.Next();
        ASSERT_TRUE(item);
        EXPECT_EQ(item->source, missing);
        EXPECT_FALSE(item->text);
        EXPECT_THAT(item->error, HasSubstr("\"" + missing + "\""));
        EXPECT_THAT(item->error, HasSubstr("No such file or directory"));
        if (round == 0) {
            // The empty folder gives nothing.
            const std::optional<BatchItem> next = input.Next();
            ASSERT_TRUE(next);
            EXPECT_EQ(next->source, good);
            EXPECT_EQ(next->text, "Subject: good\n\n");
        }
    }
    EXPECT_FALSE(input.Next());
    EXPECT_FALSE(input.Next());
}

// Puts a file on standard input for the life of the object.
class StandardInputFrom {
public:
    explicit StandardInputFrom(const std::string& path) : saved_(::dup(STDIN_FILENO)) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ::dup2(fd, STDIN_FILENO);
        ::close(fd);
    }
    ~StandardInputFrom() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }
    StandardInputFrom(const StandardInputFrom&) = delete;
    StandardInputFrom& operator=(const StandardInputFrom&) = delete;

private:
    int saved_;
};

TEST(BatchInputTest, DashIsStandardInputReadAsAFile) {
    TempDir dir("smtpclt_batch_stdin_");
    const std::string after = dir.Write("after", "Subject: after\n\n");
    const StandardInputFrom input(
        dir.Write("box", "From a\r\nSubject: one\r\n\r\nFrom b\r\nSubject: two\r\n"));
    // Read once, it is empty the second time.
    EXPECT_EQ(ReadAllItems({"-", after, "-"}), (std::vector<Got>{{"-:1", "Subject: one\r\n"},
                                                                 {"-:2", "Subject: two\r\n"},
                                                                 {after, "Subject: after\n\n"},
                                                                 {"-", kEmptyFile}}));
}

TEST(BatchInputTest, TenThousandMessageMboxIsReadToTheEnd) {
    constexpr int kMessages = 10000;
    TempDir dir("smtpclt_batch_large_");
    std::string bytes;
    for (int i = 1; i <= kMessages; ++i)
        bytes += "From sender@example.com Tue Mar  5 09:07:03 2024\nSubject: " + std::to_string(i) +
                 "\n\n>From body " + std::to_string(i) + "\n\n";
    const std::string path = dir.Write("large", bytes);
    BatchInput input({path});
    int count = 0;
    std::optional<BatchItem> last;
    for (std::optional<BatchItem> item = input.Next(); item && count <= kMessages; item = input.Next()) {
        ++count;
        ASSERT_TRUE(item->text) << item->source << ": " << item->error;
        ASSERT_EQ(item->source, path + ":" + std::to_string(count));
        last = std::move(item);
    }
    EXPECT_EQ(count, kMessages);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->text, "Subject: 10000\n\nFrom body 10000\n");
}

}  // namespace

}  // namespace smtpclt::cli
