// Replays the corpus and the crashes of one fuzz target through its entry
// point, so every run of the tests checks them under the sanitizers without
// clang or libFuzzer: fuzz/corpus/NAME/* and fuzz/crashes/NAME/*, one test
// per file (NAME is SMTPCLT_FUZZ_TARGET).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace smtpclt::fuzz {

namespace {

std::vector<std::string> InputFiles() {
    std::vector<std::string> files;
    for (const char* kind : {"corpus", "crashes"}) {
        const std::filesystem::path dir =
            std::filesystem::path(SMTPCLT_FUZZ_DIR) / kind / SMTPCLT_FUZZ_TARGET;
        std::error_code error;
        if (!std::filesystem::is_directory(dir, error)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.is_regular_file()) files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// "crashes_crash_3f2a..." from ".../crashes/NAME/crash-3f2a...": the kind and the file name.
std::string TestName(const std::string& path, std::size_t index) {
    const std::filesystem::path p(path);
    std::string name = p.parent_path().parent_path().filename().string() + "_" + p.filename().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name + "_" + std::to_string(index);
}

class Replay : public ::testing::TestWithParam<std::string> {};

TEST_P(Replay, RunsWithoutFinding) {
    std::ifstream file(GetParam(), std::ios::binary);
    ASSERT_TRUE(file) << GetParam();
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Named before the run: a broken invariant aborts the program.
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", GetParam().c_str(), bytes.size());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, Replay, ::testing::ValuesIn(InputFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return TestName(info.param, info.index);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Replay);

}  // namespace

}  // namespace smtpclt::fuzz
