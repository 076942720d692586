// With Harmony and Focus at 0 every character must sound exactly as it did before the analyser,
// the resonators and Focus were built: the hashes below were recorded from the engine whose
// Harmony and Focus stages passed the wet signal through untouched.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

using namespace quenor::dsp;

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

    run (engine, buffer, { 480 }, [&] (size_t start) {
        p.freeze = start >= 16800 && start < 19200;
        engine.setParameters (p);
        return SIZE_MAX;
    });
    return hashOf (buffer);
}

const OffCase offCases[] {
    { ReverbCharacter::Default, true, 0x1a77e08517640e57ull },   { ReverbCharacter::Default, false, 0x1a77e08517640e57ull },
    { ReverbCharacter::Bloom, true, 0xea1d62d7113b7bb6ull },     { ReverbCharacter::Bloom, false, 0xea1d62d7113b7bb6ull },
    { ReverbCharacter::Drift, true, 0x489cdb972119c99dull },     { ReverbCharacter::Drift, false, 0x489cdb972119c99dull },
    { ReverbCharacter::Veil, true, 0xee6eed21528b93d0ull },      { ReverbCharacter::Veil, false, 0xee6eed21528b93d0ull },
    { ReverbCharacter::Current, true, 0x24fd5567cc28ca6cull },   { ReverbCharacter::Current, false, 0x24fd5567cc28ca6cull },
    { ReverbCharacter::Fathom, true, 0x40c6a388968dcabeull },    { ReverbCharacter::Fathom, false, 0x40c6a388968dcabeull },
    { ReverbCharacter::Undertow, true, 0xf7e8d028f0bd3bfbull },  { ReverbCharacter::Undertow, false, 0xf7e8d028f0bd3bfbull },
    { ReverbCharacter::Spume, true, 0x0f4f2c87abe413a9ull },     { ReverbCharacter::Spume, false, 0x0f4f2c87abe413a9ull },
};
} // namespace

// Recorded at 48 kHz before Harmony and Focus did anything (the hash once started from a mistyped
// FNV offset basis; these are the same outputs under the shared hashOf). A change to a character's own sound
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
