// Renders through every kind of mid-stream change (character cross-fades that overlap, Mono Safe,
// Harmony, Freeze, mix, width, Focus and the manual profile moving while ramps run), kept as
// hashes of the output bits like the golden renders. The golden renders hold the parameters
// still; these catch a change to how the ramps and per-sample controls reach each stage.
//
// Also checks that how the host cuts the stream into blocks changes nothing: with the same
// parameter changes at the same samples, any partition gives the same bits.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

using namespace quenor::dsp;

using namespace enginetest;

namespace
{
constexpr double renderSeconds = 1.5;
// Every change lands on a multiple of this many samples, so any partition can meet it.
constexpr size_t regionLength = 2400;

EngineParameters baseParameters()
{
    EngineParameters p;
    p.mix = 0.35f;
    p.decay = 5.0f;
    p.preDelay = 20.0f;
    p.lowCut = 80.0f;
    p.highDamping = 9000.0f;
    p.evolution = 0.35f;
    p.focus = 1.0f;
    p.autoHarmony = true;
    return p;
}

// The parameters for the region that starts at sample start.
EngineParameters scheduleAt (size_t start, double sampleRate)
{
    const double t = static_cast<double> (start) / sampleRate;
    using C = ReverbCharacter;
    auto p = baseParameters();
    auto character = [&p] (C c) { p.character = static_cast<int32_t> (c); };
    character (C::Default);
    if (t >= 0.1)
        character (C::Fathom);
    if (t >= 0.25) // while Fathom still fades in
        character (C::Undertow);
    if (t >= 0.45)
    {
        character (C::Spume);
        p.monoSafe = true;
    }
    if (t >= 0.6)
    {
        p.harmony = 1.0f;
        p.width = 1.6f;
    }
    if (t >= 0.7)
    {
        character (C::Bloom);
        p.monoSafe = false;
        p.mix = 0.8f;
    }
    if (t >= 0.8)
        p.freeze = true;
    if (t >= 0.9)
    {
        p.freeze = false;
        character (C::Current);
        p.mix = 1.0f;
    }
    if (t >= 1.0)
        character (C::Fathom);
    if (t >= 1.1)
    {
        character (C::Default);
        p.harmony = 0.5f;
        p.focus = 0.3f;
        p.autoHarmony = false;
        p.manualProfile.weights[0] = 1.0f;
        p.manualProfile.weights[4] = 0.7f;
        p.manualProfile.weights[7] = 0.8f;
        p.manualProfile.strength = 0.9f;
    }
    if (t >= 1.2)
    {
        character (C::Veil);
        p.evolution = 0.9f;
        p.preDelay = 80.0f;
        p.harmony = 0.0f;
    }
    if (t >= 1.3)
    {
        character (C::Drift);
        p.monoSafe = true;
        p.width = 0.4f;
    }
    return p;
}

Stereo transitionInput (double sampleRate)
{
    const auto n = static_cast<size_t> (renderSeconds * sampleRate);
    Stereo x (n);
    Noise noise (0x7a11u);
    for (size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double> (i) / sampleRate;
        // Bursts of noise under a steady chord, so Harmony has pitch classes to find.
        const bool burst = std::fmod (t, 0.3) < 0.08;
        const double chord = 0.12 * (std::sin (6.283185307179586 * 261.6255653005986 * t)
                                     + std::sin (6.283185307179586 * 391.99543598174927 * t));
        x.left[i] = static_cast<float> (chord) + (burst ? noise.next (0.5f) : 0.0f);
        x.right[i] = static_cast<float> (chord) + (burst ? noise.next (0.5f) : 0.0f);
    }
    x.left[0] = 1.0f;
    return x;
}

// Parameters at the first block of each region only; blocks never cross a region's end.
Stereo render (double sampleRate, const std::vector<int>& blockSizes)
{
    ReverbEngine engine;
    engine.setParameters (scheduleAt (0, sampleRate));
    engine.prepare (sampleRate);

    // No block runs past the end of a region; each region's parameters come before its first block.
    Stereo x = transitionInput (sampleRate);
    run (engine, x, blockSizes, [&] (size_t start) {
        if (start % regionLength == 0)
            engine.setParameters (scheduleAt (start, sampleRate));
        return (start / regionLength + 1) * regionLength;
    });
    return x;
}

const std::vector<int> hostBlocks { 480, 1, 127, 64, 333, 512, 7 };
} // namespace

TEST (EngineTransitionRender, MatchesTheRecordedOutput)
{
    const struct
    {
        double sampleRate;
        uint64_t hash;
    } cases[] { { 44100.0, 0x5583200ddc6f13aeull }, { 48000.0, 0x0564b21463e50a30ull }, { 96000.0, 0xe16311da621c2c61ull } };

    for (const auto& c : cases)
    {
        const auto out = render (c.sampleRate, hostBlocks);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << i;
        const uint64_t h = hashOf (out);
        char text[32];
        std::snprintf (text, sizeof text, "0x%016llxull", static_cast<unsigned long long> (h));
        EXPECT_EQ (h, c.hash) << "at " << c.sampleRate << " Hz the output hashes to " << text;
    }
}

TEST (EngineTransitionRender, BlockPartitionChangesNothing)
{
    const auto reference = render (48000.0, { static_cast<int> (regionLength) });
    for (const auto& sizes : { std::vector<int> { 1 }, std::vector<int> { 64, 5, 200, 1, 99 }, hostBlocks })
    {
        ASSERT_TRUE (sameBits (render (48000.0, sizes), reference)) << "blocks starting " << sizes[0];
    }
}
