// With Harmony and Focus at 0 every character must sound exactly as it did before the analyser,
// the resonators and Focus were built: the hashes below were recorded from the engine whose
// Harmony and Focus stages passed the wet signal through untouched.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

using namespace enginetest;

namespace
{
// A chord over noise, so the analyser finds pitch classes and would retune the resonators.
Stereo chordOverNoise (size_t n, double rate)
{
    Stereo s = Stereo::noise (n, 0.05f, 777u);
    const double hz[3] { 261.6256, 329.6276, 391.9954 };
    for (size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double> (i) / rate;
        double v = 0.0;
        for (double f : hz)
            v += 0.2 * std::sin (6.283185307179586 * f * t);
        s.left[i] += static_cast<float> (v);
        s.right[i] += static_cast<float> (0.8 * v);
    }
    return s;
}

// FNV-1a over the bit patterns of both channels.
uint64_t hashOf (const Stereo& s)
{
    uint64_t h = 1469598103934665603ull;
    const auto mix = [&h] (float x)
    {
        uint32_t bits = 0;
        std::memcpy (&bits, &x, sizeof bits);
        for (int b = 0; b < 4; ++b)
        {
            h ^= (bits >> (8 * b)) & 0xffu;
            h *= 1099511628211ull;
        }
    };
    for (size_t i = 0; i < s.size(); ++i)
    {
        mix (s.left[i]);
        mix (s.right[i]);
    }
    return h;
}

struct OffCase
{
    ReverbCharacter character;
    bool autoHarmony;
    uint64_t expectedHash;
};

// Half a second at 48 kHz: 0.3 s of chord, then the tail; the second half of the run holds a
// manual profile (or the analyser's) while Harmony stays at 0 and Freeze toggles.
uint64_t renderHarmonyOff (ReverbCharacter character, bool autoHarmony)
{
    constexpr double rate = 48000.0;
    constexpr size_t n = 24000;
    EngineParameters p = parametersFor (character);
    p.mix = 0.6f;
    p.harmony = 0.0f;
    p.focus = 0.0f;
    p.autoHarmony = autoHarmony;
    for (int k = 0; k < 12; ++k)
        p.manualProfile.weights[k] = (k % 4 == 0) ? 1.0f : 0.0f;
    p.manualProfile.strength = 1.0f;

    ReverbEngine engine;
    prepareWith (engine, p, rate);

    Stereo buffer = chordOverNoise (n, rate);
    for (size_t i = 14400; i < n; ++i)
        buffer.left[i] = buffer.right[i] = 0.0f;

    constexpr int block = 480;
    for (size_t start = 0; start < n; start += block)
    {
        p.freeze = start >= 16800 && start < 19200;
        engine.setParameters (p);
        engine.process (buffer.left.data() + start, buffer.right.data() + start, block);
    }
    return hashOf (buffer);
}

const OffCase offCases[] {
    { ReverbCharacter::Default, true, 0x8ab11f0cc17bee4dull },   { ReverbCharacter::Default, false, 0x8ab11f0cc17bee4dull },
    { ReverbCharacter::Bloom, true, 0x068fe74d1c4d082cull },     { ReverbCharacter::Bloom, false, 0x068fe74d1c4d082cull },
    { ReverbCharacter::Drift, true, 0x0ac35b59c48a0fd7ull },     { ReverbCharacter::Drift, false, 0x0ac35b59c48a0fd7ull },
    { ReverbCharacter::Veil, true, 0x48ad0545627f88a6ull },      { ReverbCharacter::Veil, false, 0x48ad0545627f88a6ull },
    { ReverbCharacter::Current, true, 0x6f15842b9faa72a2ull },   { ReverbCharacter::Current, false, 0x6f15842b9faa72a2ull },
    { ReverbCharacter::Fathom, true, 0x423ce2d4c6701de0ull },    { ReverbCharacter::Fathom, false, 0x423ce2d4c6701de0ull },
    { ReverbCharacter::Undertow, true, 0x88486fd040bccc0dull },  { ReverbCharacter::Undertow, false, 0x88486fd040bccc0dull },
    { ReverbCharacter::Spume, true, 0x11ea0c5c7200dff7ull },     { ReverbCharacter::Spume, false, 0x11ea0c5c7200dff7ull },
};
} // namespace

// Recorded at 48 kHz before Harmony and Focus did anything. A change to a character's own sound
// changes its hash too: re-record from the printed lines only together with such a change, never
// for a change to Harmony or Focus.
TEST (EngineHarmonyOff, EveryCharacterSoundsAsBeforeBitForBit)
{
    for (const auto& c : offCases)
    {
        const uint64_t h = renderHarmonyOff (c.character, c.autoHarmony);
        if (h != c.expectedHash)
            std::printf ("{ ReverbCharacter(%d), %s, 0x%016llxull }\n", static_cast<int> (c.character),
                         c.autoHarmony ? "true" : "false", static_cast<unsigned long long> (h));
        EXPECT_EQ (h, c.expectedHash) << "character " << static_cast<int> (c.character)
                                       << (c.autoHarmony ? ", analyser tuning" : ", manual tuning");
    }
}

// The same property without recorded values: at Harmony 0 neither the analyser's tuning nor a full
// manual profile reaches the output, so the two tunings sound the same.
TEST (EngineHarmonyOff, TuningNeverReachesTheOutput)
{
    for (int c = 0; c < numReverbCharacters; ++c)
    {
        const auto character = static_cast<ReverbCharacter> (c);
        EXPECT_EQ (renderHarmonyOff (character, true), renderHarmonyOff (character, false)) << "character " << c;
    }
}
