// Fathom and Spume through the engine: the per-instance seed, their agreement at Evolution 0, and
// a tail whose RT60 follows Decay.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

using namespace quenor::dsp;

using namespace enginetest;

namespace
{
constexpr double rate = 48000.0;

EngineParameters tidalParameters (ReverbCharacter character, float evolution)
{
    EngineParameters p = parametersFor (character);
    p.mix = 1.0f;
    p.evolution = evolution;
    p.autoHarmony = false;
    return p;
}

Stereo render (ReverbCharacter character, float evolution, uint64_t seed, size_t n)
{
    return enginetest::render (tidalParameters (character, evolution), Stereo::noise (n, 0.25f, 321), RenderSetup { rate, 512, seed, std::nullopt });
}

::testing::AssertionResult identical (const Stereo& a, const Stereo& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (a.left[i] != b.left[i] || a.right[i] != b.right[i])
            return ::testing::AssertionFailure() << "sample " << i << ": " << a.left[i] << " vs " << b.left[i];
    return ::testing::AssertionSuccess();
}


// The 1 kHz band of the wet impulse response at 24 kHz (the tidal model runs at 44.1 kHz whatever
// the host rate; the lower rate only saves time), its RT60 measured from `fromSeconds` on.
double measureRt60 (ReverbCharacter character, float decay, double fromSeconds)
{
    constexpr double testRate = 24000.0;
    auto p = tidalParameters (character, 0.35f);
    p.decay = decay;
    p.preDelay = 0.0f;
    p.lowCut = 20.0f;
    p.highDamping = 20000.0f;
    Stereo ir (static_cast<size_t> ((fromSeconds + 1.1 * decay + 0.2) * testRate));
    ir.left[0] = ir.right[0] = 0.5f;
    ir = enginetest::render (p, std::move (ir), testRate);
    ir.left[0] = ir.right[0] = 0.0f; // the dry impulse, through the soft clip
    return schroederRt60 (octaveBandPass (ir.left, 1000.0, testRate), testRate, static_cast<size_t> (fromSeconds * testRate));
}
} // namespace

// The seed reaches the Fathom network only; with Evolution above 0 it changes Fathom's tide.
TEST (TidalCharacters, SeedReachesFathomOnly)
{
    const auto n = static_cast<size_t> (1.0 * rate);
    const auto fathomA = render (ReverbCharacter::Fathom, 0.8f, 1u, n);
    EXPECT_TRUE (identical (fathomA, render (ReverbCharacter::Fathom, 0.8f, 1u, n)));
    EXPECT_FALSE (identical (fathomA, render (ReverbCharacter::Fathom, 0.8f, 2u, n)));
    EXPECT_TRUE (identical (render (ReverbCharacter::Spume, 0.8f, 1u, n), render (ReverbCharacter::Spume, 0.8f, 2u, n)));
}

// At Evolution 0 the Spume diffuser is not heard and the model has no tide: the two characters
// are the same, bit for bit, whatever Fathom's seed.
TEST (TidalCharacters, FathomAndSpumeAgreeAtEvolutionZero)
{
    const auto n = static_cast<size_t> (0.5 * rate);
    const auto fathom = render (ReverbCharacter::Fathom, 0.0f, 77u, n);
    EXPECT_TRUE (identical (fathom, render (ReverbCharacter::Spume, 0.0f, 1u, n)));
    const std::vector<double> tail (fathom.left.begin() + static_cast<long> (n / 2), fathom.left.end());
    EXPECT_GT (rms (tail, 0, tail.size()), 1e-3);
}

// The per-line shelving costs about 3 dB a second at 1 kHz on top of the decay, so long decays
// measure shorter. Spume's diffuser first swells for about a second and rings at about 28 dB a
// second, so its tail is measured from 2.5 s on, where the model's decay is what is left.
TEST (TidalCharacters, TailRt60FollowsDecay)
{
    struct Case
    {
        ReverbCharacter character;
        float decay;
        double fromSeconds, low, high;
    };
    for (const auto& c : { Case { ReverbCharacter::Fathom, 0.5f, 0.0, 0.45, 0.55 }, Case { ReverbCharacter::Fathom, 1.0f, 0.0, 0.9, 1.1 },
                           Case { ReverbCharacter::Fathom, 2.0f, 0.0, 1.7, 2.2 }, Case { ReverbCharacter::Spume, 4.0f, 2.5, 3.0, 4.4 } })
    {
        const double measured = measureRt60 (c.character, c.decay, c.fromSeconds);
        std::printf ("[ RT60     ] character %d, decay %.1f s: measured %.3f s (%+.1f %%)\n", static_cast<int> (c.character), c.decay,
                     measured, 100.0 * (measured / c.decay - 1.0));
        EXPECT_GE (measured, c.low) << "character " << static_cast<int> (c.character) << ", decay " << c.decay;
        EXPECT_LE (measured, c.high) << "character " << static_cast<int> (c.character) << ", decay " << c.decay;
    }
}
