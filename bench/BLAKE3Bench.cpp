// BLAKE3 throughput on one thread, for the sizes the Pages upload meets: a small page (1 KiB),
// a typical asset (64 KiB) and the largest file the upload accepts (25 MiB). "reference" is the
// stack-based one-chunk-at-a-time `portableHash`; the others run the level-by-level tree with
// each many-chunk routine ("portable", "sse4.1", "avx2"); "hash" is what callers get.
// Bytes/s is reported in units of 2^20 bytes by Google Benchmark ("M/s" = MiB/s).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/deploy/BLAKE3.h"

namespace {

using namespace mossferry;

/// 25 MiB of random bytes; each size hashes a prefix.
const std::vector<std::uint8_t>& randomInput() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::mt19937 generator(42);
        std::vector<std::uint8_t> all(25u << 20);
        for (auto& byte : all) byte = static_cast<std::uint8_t>(generator());
        return all;
    }();
    return bytes;
}

template <class Hash>
void run(benchmark::State& state, Hash hash) {
    const auto size = static_cast<std::size_t>(state.range(0));
    std::span<const std::uint8_t> bytes(randomInput().data(), size);
    for (auto _ : state) {
        BLAKE3::Digest digest = hash(bytes);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

void sizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(1 << 10)->Arg(64 << 10)->Arg(25 << 20)->Unit(benchmark::kMicrosecond);
}

void registerAll() {
    benchmark::RegisterBenchmark("BLAKE3/reference", [](benchmark::State& state) {
        run(state, [](std::span<const std::uint8_t> bytes) { return BLAKE3::portableHash(bytes); });
    })->Apply(sizes);
    for (BLAKE3::Path path : {BLAKE3::Path::portable, BLAKE3::Path::sse41, BLAKE3::Path::avx2}) {
        if (!BLAKE3::isSupported(path)) continue;
        benchmark::RegisterBenchmark(("BLAKE3/" + std::string(BLAKE3::name(path))).c_str(),
                                     [path](benchmark::State& state) {
                                         run(state, [path](std::span<const std::uint8_t> bytes) {
                                             return BLAKE3::hashWith(path, bytes);
                                         });
                                     })
            ->Apply(sizes);
    }
    benchmark::RegisterBenchmark("BLAKE3/hash", [](benchmark::State& state) {
        state.SetLabel(std::string(BLAKE3::name(BLAKE3::selectedPath())));
        run(state, [](std::span<const std::uint8_t> bytes) { return BLAKE3::hash(bytes); });
    })->Apply(sizes);
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
