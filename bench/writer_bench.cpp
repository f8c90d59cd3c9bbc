// Throughput (bytes of the file per second, wall clock) of the part encoders and of WriteMessage with a large
// attachment into a connection that discards. The file is $SMTPCLT_BENCH_FILE, or 50 MiB of random bytes made
// in /tmp when that is unset.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "bench/DiscardTransport.h"
#include "bench/WriteData.h"
#include "mime/MemoryReadStream.h"
#include "mime/Message.h"
#include "mime/MessageParts.h"
#include "mime/PartEncoder.h"
#include "net/Connection.h"

using smtpclt::mime::Attachment;
using smtpclt::mime::MemoryReadStream;
using smtpclt::mime::Message;
using smtpclt::mime::MimePartEncoder;
using smtpclt::mime::UuPartEncoder;
using smtpclt::mime::XxPartEncoder;
using smtpclt::net::Connection;
using smtpclt::platform::Stream;

namespace {

constexpr std::size_t kDefaultSize = 50u << 20;

// A stream that takes every write and keeps nothing.
class DiscardStream : public Stream {
public:
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void*, std::size_t count) override {
        written += count;
        return count;
    }
    std::int64_t Size() const override { return -1; }
    std::int64_t Position() const override { return -1; }
    std::size_t written = 0;
};

class BenchFile {
public:
    BenchFile() {
        if (const char* given = std::getenv("SMTPCLT_BENCH_FILE"); given && *given) {
            path_ = given;
        } else {
            path_ = "/tmp/smtpclt-bench-" + std::to_string(::getpid()) + ".bin";
            owned_ = true;
            std::string bytes(kDefaultSize, '\0');
            std::mt19937_64 random(1);
            for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
                const std::uint64_t v = random();
                std::memcpy(&bytes[i], &v, 8);
            }
            std::ofstream(path_, std::ios::binary) << bytes;
        }
        std::ifstream in(path_, std::ios::binary | std::ios::ate);
        size_ = static_cast<std::size_t>(in.tellg());
    }
    ~BenchFile() {
        if (owned_) std::remove(path_.c_str());
    }
    const std::string& Path() const { return path_; }
    std::size_t Size() const { return size_; }
    const std::string& Bytes() {
        if (bytes_.empty()) {
            std::ifstream in(path_, std::ios::binary);
            bytes_.assign(std::istreambuf_iterator<char>(in), {});
        }
        return bytes_;
    }

private:
    std::string path_;
    bool owned_ = false;
    std::size_t size_ = 0;
    std::string bytes_;
};

BenchFile& File() {
    static BenchFile file;
    return file;
}

void SetThroughput(benchmark::State& state, std::size_t bytes_per_iteration) {
    // Shown as bytes_per_second (binary units); bench/writer.sh prints MB/s.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_per_iteration));
}

// A part encoder from memory into a stream that discards: the encoding alone.
template <class EncoderType>
void BM_PartEncoder(benchmark::State& state) {
    const std::string& bytes = File().Bytes();
    for (auto _ : state) {
        MemoryReadStream source(bytes);
        DiscardStream target;
        EncoderType encoder;
        encoder.filename = "bench.bin";
        encoder.EncodePart(source, target);
        benchmark::DoNotOptimize(target.written);
    }
    SetThroughput(state, bytes.size());
}
BENCHMARK(BM_PartEncoder<MimePartEncoder>)
    ->Name("PartEncoderMIME")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PartEncoder<UuPartEncoder>)
    ->Name("PartEncoderUUE")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PartEncoder<XxPartEncoder>)
    ->Name("PartEncoderXXE")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The whole writer: header block, body, part header and the file read from
// disk, base64-encoded, put under the dot rule and sent to a connection.
void BM_WriteMessage(benchmark::State& state) {
    const std::string& path = File().Path();
    auto owned = std::make_unique<DiscardTransport>();
    DiscardTransport& io = *owned;
    Connection client({}, std::move(owned));
    client.Connect();
    for (auto _ : state) {
        Message message;
        message.from.address = "sender@example.com";
        message.recipients.push_back({.address = "to@example.com"});
        message.subject = "Benchmark";
        message.content_type = "text/plain";
        message.body.push_back("See the attached file.");
        message.parts.Add<Attachment>(path);
        WriteData(client, message);
        client.FlushWriteBuffer();
    }
    SetThroughput(state, File().Size());
    state.counters["sends"] =
        benchmark::Counter(static_cast<double>(io.sends) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_WriteMessage)->Name("WriteMessage")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    File();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
