// Times ReverbEngine::process at 48 kHz in 512-sample blocks: every character, each with Harmony
// and Focus off and at full. Counters: ns per stereo sample, and the real-time factor (seconds of
// audio per second of processing; above 1 keeps up with real time on one core).

#include "dsp/ReverbEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int sourceSeconds = 2;

// A C major chord over a little noise: tonal enough that the analyser is confident and Harmony's
// resonators run, noisy enough that every other stage works on signal rather than on silence.
std::vector<float> makeSource (uint32_t seed, double phaseOffset)
{
    constexpr double chordHz[3] { 261.6256, 329.6276, 391.9954 };
    const auto n = static_cast<size_t> (sampleRate) * sourceSeconds;
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const double t = static_cast<double> (i) / sampleRate;
        double v = 0.02 * (static_cast<double> (seed >> 8) / 8388608.0 - 1.0);
        for (double f : chordHz)
            v += 0.12 * std::sin (6.283185307179586 * f * t + phaseOffset);
        x[i] = static_cast<float> (v);
    }
    return x;
}

void processWith (benchmark::State& state, const EngineParameters& p);

void processCharacter (benchmark::State& state)
{
    EngineParameters p;
    p.character = static_cast<int32_t> (state.range (0));
    p.harmony = static_cast<float> (state.range (1));
    p.focus = static_cast<float> (state.range (2));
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

    const auto sourceLeft = makeSource (1u, 0.0);
    const auto sourceRight = makeSource (2u, 0.5);
    const size_t blocksInSource = sourceLeft.size() / blockSize;
    std::vector<float> left (blockSize), right (blockSize);
    size_t block = 0;
    const auto fill = [&]
    {
        const auto offset = static_cast<std::ptrdiff_t> ((block++ % blocksInSource) * blockSize);
        std::copy (sourceLeft.begin() + offset, sourceLeft.begin() + offset + blockSize, left.begin());
        std::copy (sourceRight.begin() + offset, sourceRight.begin() + offset + blockSize, right.begin());
    };

    // Warm up past every parameter ramp and let the analyser settle on the chord.
    for (int i = 0; i < 200; ++i)
    {
        fill();
        engine.process (left.data(), right.data(), blockSize);
    }

    // Timed by hand around the audio-thread calls only, so refilling the input is not counted.
    double seconds = 0.0;
    for (auto _ : state)
    {
        fill();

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
    ->ArgsProduct ({ benchmark::CreateDenseRange (0, 7, 1), { 0, 1 }, { 0, 1 } })
    ->ArgNames ({ "character", "harmony", "focus" })
    ->Unit (benchmark::kMicrosecond)
    ->UseManualTime();

BENCHMARK (processUndertow)
    ->Arg (0)
    ->Arg (100)
    ->ArgName ("evolutionPercent")
    ->Unit (benchmark::kMicrosecond)
    ->UseManualTime();
