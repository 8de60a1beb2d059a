// Container costs that the stages depend on: walking a list line by line, and growing a
// failure list one entry at a time (every append resizes the block to its exact size).
//
//   build/host/bench/containers_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <string>

#include "core/byte_string.h"

namespace {

void MakeList(ByteString& list, int64_t lines) {
    std::string text;
    for (int64_t i = 0; i < lines; ++i) text += "C:\\Program Files\\Sample\\data\\file" + std::to_string(i) + ".dat\r\n";
    list.Append(text.data(), static_cast<uint32_t>(text.size()));
}

void BM_WalkLines(benchmark::State& state) {
    ByteString list, line;
    MakeList(list, state.range(0));
    for (auto _ : state) {
        int32_t position = 0;
        uint32_t total = 0;
        while (list.IsValidIndex(position)) total += list.ReadLine(&position, line, false).Length();
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // Seconds per item, printed with an SI prefix (n = nanoseconds).
    state.counters["per_line"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                 benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WalkLines)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_AppendEntries(benchmark::State& state) {
    const char entry[] = "C:\\Program Files\\Sample\\data\\locked-file.dat\r\n";
    for (auto _ : state) {
        ByteString failures;
        for (int64_t i = 0; i < state.range(0); ++i) failures.Append(entry);
        benchmark::DoNotOptimize(failures.Length());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // Seconds per item, printed with an SI prefix (n = nanoseconds).
    state.counters["per_append"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                 benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AppendEntries)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
