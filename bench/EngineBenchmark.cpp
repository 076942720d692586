// Times ReverbEngine::process at 48 kHz in 512-sample blocks, as the plug-ins run it: the plug-in's
// default parameters (Focus 100 %, Harmony 0, Mix 35 %, Decay 5 s, ...) and flush-to-zero on. Every
// character, each with Harmony at 0 and 100 % and Focus at 0 and 100 %. Counters: ns per stereo
// sample, and the real-time factor (seconds of audio per second of processing; above 1 keeps up with
// real time on one core). bench/compare runs this beside Dragonfly Hall and prints the ratios.

#include "FlushDenormals.h"

#include "dsp/engine/ReverbEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <vector>

namespace
{
using quenor::dsp::EngineParameters;
using quenor::dsp::ReverbCharacter;
using quenor::dsp::ReverbEngine;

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

// What the plug-in hands the engine with every parameter at its default. The engine's own defaults
// differ: Focus 0 and Harmony tuned by hand.
EngineParameters pluginDefaults (int32_t character)
{
    EngineParameters p;
    p.character = character;
    p.mix = 0.35f;
    p.decay = 5.0f;
    p.sizeFactor = 1.0f;
    p.preDelay = 20.0f;
    p.lowCut = 80.0f;
    p.highDamping = 9000.0f;
    p.evolution = 0.35f;
    p.width = 1.0f;
    p.focus = 1.0f;
    p.harmony = 0.0f;
    p.manualProfile = {};
    p.autoHarmony = true;
    p.freeze = false;
    p.monoSafe = false;
    return p;
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + 1.0e-9 * static_cast<double> (t.tv_nsec);
}

void processWith (benchmark::State& state, const EngineParameters& p);

// Arguments: character, Harmony in percent, Focus in percent.
void processCharacter (benchmark::State& state)
{
    auto p = pluginDefaults (static_cast<int32_t> (state.range (0)));
    p.harmony = static_cast<float> (state.range (1)) * 0.01f;
    p.focus = static_cast<float> (state.range (2)) * 0.01f;
    processWith (state, p);
}

// Undertow's cost grows with Evolution as its three voices come in.
void processUndertow (benchmark::State& state)
{
    auto p = pluginDefaults (static_cast<int32_t> (ReverbCharacter::Undertow));
    p.evolution = static_cast<float> (state.range (0)) * 0.01f;
    processWith (state, p);
}

void processWith (benchmark::State& state, const EngineParameters& p)
{
    const ScopedFlushDenormals flushDenormals;
    if (! ScopedFlushDenormals::isSupported())
        state.SetLabel ("denormals not flushed on this CPU");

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

    // Timed by hand around the audio-thread calls only, so refilling the input is not counted. The
    // thread's CPU time beside the wall time: on a loaded machine it leaves out the time the thread
    // waited for the core.
    double seconds = 0.0;
    double cpuSeconds = 0.0;
    for (auto _ : state)
    {
        fill();

        const double cpuStart = threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        engine.setParameters (p);
        engine.process (left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        cpuSeconds += threadCpuSeconds() - cpuStart;

        state.SetIterationTime (elapsed.count());
        seconds += elapsed.count();
    }

    const auto samples = static_cast<double> (state.iterations()) * blockSize;
    state.counters["ns_per_sample"] = seconds * 1.0e9 / samples;
    state.counters["realtime_factor"] = (samples / sampleRate) / seconds;
    state.counters["cpu_ns_per_sample"] = cpuSeconds * 1.0e9 / samples;
}
} // namespace

BENCHMARK (processCharacter)
    ->ArgsProduct ({ benchmark::CreateDenseRange (0, 7, 1), { 0, 100 }, { 100, 0 } })
    ->ArgNames ({ "character", "harmony", "focus" })
    ->Unit (benchmark::kMicrosecond)
    ->UseManualTime();

BENCHMARK (processUndertow)
    ->Arg (0)
    ->Arg (100)
    ->ArgName ("evolutionPercent")
    ->Unit (benchmark::kMicrosecond)
    ->UseManualTime();
