// Time to parse long recipient lists and one long address text; the work
// should grow in step with the text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mime/EmailAddress.h"

using smtpclt::mime::EmailAddress;
using smtpclt::mime::ParseAddressList;

namespace {

// Entries like "User 123 <user123@example.com>, " up to about size bytes.
std::string AddressList(std::size_t size) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) {
        const std::string n = std::to_string(i);
        text += "User " + n + " <user" + n + "@example.com>, ";
    }
    return text;
}

void BM_ParseAddressList(benchmark::State& state) {
    const std::string text = AddressList(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const std::vector<EmailAddress> list = ParseAddressList(text);
        benchmark::DoNotOptimize(list.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAddressList)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// One entry whose display name holds many words, each a stop of the parser.
void BM_SetText(benchmark::State& state) {
    std::string text;
    while (text.size() < static_cast<std::size_t>(state.range(0))) text += "Name ";
    text += "<user@example.com>";
    EmailAddress item;
    for (auto _ : state) {
        item.SetText(text);
        benchmark::DoNotOptimize(item.name.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SetText)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
