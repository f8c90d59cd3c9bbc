// Reading and writing a registry file with one key nested deep: the work
// should grow in step with the depth.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/RegFile.h"

using smtpclt::platform::RegFile;

namespace {

std::string DeepFile(std::size_t depth) {
    std::string text = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER";
    for (std::size_t i = 0; i < depth; ++i) text += "\\key";
    return text + "]\r\n\"v\"=\"deep\"\r\n";
}

void BM_DeepKeyReadAndWrite(benchmark::State& state) {
    const std::string text = DeepFile(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        RegFile file = RegFile::Parse(text, "bench.reg");
        std::string written = file.Serialize();
        benchmark::DoNotOptimize(written.size());
    }
}
BENCHMARK(BM_DeepKeyReadAndWrite)->Arg(5000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
