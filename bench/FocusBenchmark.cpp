// Times the Focus stage alone at 48 kHz on 512-sample blocks, with Focus at 0 and at 100 % (the
// engine with Focus at 0 and 100 % is in the engine benchmark). Counters as in the engine benchmark:
// ns per stereo sample and the real-time factor.

#include "FlushDenormals.h"

#include "dsp/focus/FocusStage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace
{
using quenor::dsp::FocusStage;

constexpr double focusBenchRate = 48000.0;
constexpr int focusBenchBlock = 512;

std::vector<float> focusBenchNoise (size_t n, uint32_t seed, float amplitude)
{
    std::vector<float> x (n);
    for (auto& v : x)
    {
        seed = seed * 1664525u + 1013904223u;
        v = amplitude * (static_cast<float> (seed >> 8) / 8388608.0f - 1.0f);
    }
    return x;
}

void reportPerSample (benchmark::State& state, double seconds)
{
    const auto samples = static_cast<double> (state.iterations()) * focusBenchBlock;
    state.counters["ns_per_sample"] = seconds * 1.0e9 / samples;
    state.counters["realtime_factor"] = (samples / focusBenchRate) / seconds;
}

// The stage alone on a 512-sample block of dry and wet noise. Argument: Focus in percent.
void tickFocusStage (benchmark::State& state)
{
    const ScopedFlushDenormals flushDenormals;
    FocusStage stage;
    stage.prepare (focusBenchRate, static_cast<float> (state.range (0)) * 0.01f);
    const auto dry = focusBenchNoise (focusBenchBlock * 2, 3, 0.5f);
    const auto wet = focusBenchNoise (focusBenchBlock * 2, 4, 0.5f);
    std::vector<float> out (focusBenchBlock * 2);

    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < focusBenchBlock; ++i)
        {
            const auto o = stage.tick (dry[2 * i], dry[2 * i + 1], wet[2 * i], wet[2 * i + 1]);
            out[2 * i] = o.left;
            out[2 * i + 1] = o.right;
        }
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime (elapsed.count());
        seconds += elapsed.count();
    }
    reportPerSample (state, seconds);
}

// The same through the block call, one call per 512-sample block.
void processFocusStage (benchmark::State& state)
{
    const ScopedFlushDenormals flushDenormals;
    FocusStage stage;
    stage.prepare (focusBenchRate, static_cast<float> (state.range (0)) * 0.01f);
    const auto dryLeft = focusBenchNoise (focusBenchBlock, 3, 0.5f);
    const auto dryRight = focusBenchNoise (focusBenchBlock, 5, 0.5f);
    const auto wetLeft = focusBenchNoise (focusBenchBlock, 4, 0.5f);
    const auto wetRight = focusBenchNoise (focusBenchBlock, 6, 0.5f);
    std::vector<float> left (focusBenchBlock), right (focusBenchBlock);

    double seconds = 0.0;
    for (auto _ : state)
    {
        std::copy (wetLeft.begin(), wetLeft.end(), left.begin());
        std::copy (wetRight.begin(), wetRight.end(), right.begin());
        const auto start = std::chrono::steady_clock::now();
        stage.process (dryLeft.data(), dryRight.data(), left.data(), right.data(), focusBenchBlock);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime (elapsed.count());
        seconds += elapsed.count();
    }
    reportPerSample (state, seconds);
}
} // namespace

BENCHMARK (tickFocusStage)->Arg (0)->Arg (100)->ArgName ("focus")->Unit (benchmark::kMicrosecond)->UseManualTime();
BENCHMARK (processFocusStage)->Arg (0)->Arg (100)->ArgName ("focus")->Unit (benchmark::kMicrosecond)->UseManualTime();
