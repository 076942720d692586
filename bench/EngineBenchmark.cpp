// Times ReverbEngine::process at 48 kHz in 512-sample blocks, one case per character.
// Counters: ns per stereo sample, and the real-time factor (seconds of audio per second of
// processing; above 1 keeps up with real time on one core).

#include "dsp/ReverbEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

void processWith (benchmark::State& state, const EngineParameters& p);

void processCharacter (benchmark::State& state)
{
    EngineParameters p;
    p.character = static_cast<int32_t> (state.range (0));
    p.autoHarmony = true; // as the plug-in runs it
    processWith (state, p);
}

// Undertow's cost grows with Evolution as its three voices come in.
void processUndertow (benchmark::State& state)
{
    EngineParameters p;
    p.character = 6;
    p.evolution = static_cast<float> (state.range (0)) * 0.01f;
    p.autoHarmony = true;
    processWith (state, p);
}

void processWith (benchmark::State& state, const EngineParameters& p)
{
    ReverbEngine engine;
    engine.setParameters (p);
    engine.prepare (sampleRate);

    // Steady noise, so every stage works on signal rather than on silence.
    std::vector<float> source (blockSize * 2);
    uint32_t seed = 1;
    for (auto& x : source)
    {
        seed = seed * 1664525u + 1013904223u;
        x = 0.25f * (static_cast<float> (seed >> 8) / 8388608.0f - 1.0f);
    }
    std::vector<float> left (blockSize), right (blockSize);

    // Warm up past every parameter ramp.
    for (int i = 0; i < 200; ++i)
    {
        std::copy (source.begin(), source.begin() + blockSize, left.begin());
        std::copy (source.begin() + blockSize, source.end(), right.begin());
        engine.process (left.data(), right.data(), blockSize);
    }

    // Timed by hand around the audio-thread calls only, so refilling the input is not counted.
    double seconds = 0.0;
    for (auto _ : state)
    {
        std::copy (source.begin(), source.begin() + blockSize, left.begin());
        std::copy (source.begin() + blockSize, source.end(), right.begin());

        const auto start = std::chrono::steady_clock::now();
        engine.setParameters (p);
        engine.process (left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

        state.SetIterationTime (elapsed.count());
        seconds += elapsed.count();
    }

    const auto samples = static_cast<double> (state.iterations()) * blockSize;
    state.counters["ns_per_sample"] = seconds * 1.0e9 / samples;
    state.counters["realtime_factor"] = (samples / sampleRate) / seconds;
}
} // namespace

BENCHMARK (processCharacter)
    ->DenseRange (0, 7)
    ->ArgName ("character")
    ->Unit (benchmark::kMicrosecond)
    ->UseManualTime();

BENCHMARK (processUndertow)
    ->Arg (0)
    ->Arg (100)
    ->ArgName ("evolutionPercent")
    ->Unit (benchmark::kMicrosecond)
    ->UseManualTime();
