// Heap held by one prepared ReverbEngine (all three tidal networks with their full members), at
// 48 and 192 kHz. Measured from glibc's allocator statistics around construction and prepare, so
// nothing else in the program has to be counted by hand.

#include "dsp/engine/ReverbEngine.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>

namespace
{
using quenor::dsp::ReverbEngine;

size_t heapInUse()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd; // small blocks in the arenas plus mmapped large blocks
}

void instanceMemory (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    double bytes = 0.0;
    for (auto _ : state)
    {
        const auto before = heapInUse();
        auto engine = std::make_unique<ReverbEngine>();
        engine->prepare (rate);
        bytes = static_cast<double> (heapInUse() - before);
        benchmark::DoNotOptimize (engine.get());
    }
    state.counters["MiB"] = bytes / (1024.0 * 1024.0);
}
} // namespace

BENCHMARK (instanceMemory)->Arg (48000)->Arg (192000)->ArgName ("rate")->Iterations (1)->Unit (benchmark::kMillisecond);
