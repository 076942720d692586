#include "dsp/ReverbEngine.h"
#include <benchmark/benchmark.h>
#include <vector>

static void BM_Process(benchmark::State& state)
{
    ReverbEngine engine;
    engine.prepare(48000.0);
    std::vector<float> l(512), r(512);
    for (auto _ : state)
        engine.process(l.data(), r.data(), 512);
}
BENCHMARK(BM_Process);
