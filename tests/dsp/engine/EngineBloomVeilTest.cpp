#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace quenor::dsp;

using namespace enginetest;

namespace
{

// Half a second of noise, then its tail, with every continuous control away from its default.
Stereo renderDefault (double sampleRate)
{
    EngineParameters p = parametersFor (ReverbCharacter::Default);
    p.mix = 0.8f;
    p.decay = 3.0f;
    p.evolution = 0.8f;
    p.width = 1.4f;
    p.focus = 0.0f; // Focus shapes the wet of every character; this render is about the stages at weight 0

    const auto n = static_cast<size_t> (0.5 * sampleRate);
    Stereo x = Stereo::noise (n, 0.5f, 777u);
    x.left.resize (2 * n, 0.0f);
    x.right.resize (2 * n, 0.0f);
    return render (p, std::move (x), sampleRate);
}
} // namespace

// The Bloom and Veil stages run under every character; at weight 0 they must leave the Default
// character's output exactly as it was before they existed.
TEST (EngineBloomVeil, DefaultCharacterOutputIsUnchanged)
{
    const struct
    {
        double sampleRate;
        uint64_t hash;
    } cases[] { { 44100.0, 0x73205f5a4f6de647ull }, { 48000.0, 0xe0a6c19aa6e87787ull } };
    for (const auto& c : cases)
    {
        const uint64_t h = hashOf (renderDefault (c.sampleRate));
        std::printf ("[ HASH     ] %.0f Hz: 0x%016llxull\n", c.sampleRate, static_cast<unsigned long long> (h));
        EXPECT_EQ (h, c.hash) << c.sampleRate << " Hz";
    }
}

namespace
{
constexpr double rtRate = 48000.0;

double measureRt60 (ReverbCharacter character, float decaySeconds, float evolution)
{
    return impulseRt60 (decayMeasureParameters (character, decaySeconds, evolution, 20000.0f), rtRate);
}
} // namespace

// Bloom reshapes the input and moves the delays, Veil disperses the input: neither may change
// how fast the tail decays.
TEST (EngineBloomVeil, Rt60FollowsDecay)
{
    for (ReverbCharacter character : { ReverbCharacter::Bloom, ReverbCharacter::Veil })
        for (float evolution : { 0.0f, 1.0f })
            for (float decay : { 0.5f, 2.0f })
            {
                const double measured = measureRt60 (character, decay, evolution);
                std::printf ("[ RT60     ] character %d, evolution %.0f, decay %.1f s: measured %.3f s (%+.1f %%)\n",
                             static_cast<int> (character), evolution, decay, measured, 100.0 * (measured / decay - 1.0));
                EXPECT_NEAR (measured, decay, 0.1 * decay)
                    << "character " << static_cast<int> (character) << ", evolution " << evolution << ", decay " << decay;
            }
}

TEST (EngineBloomVeil, SilenceGivesExactSilence)
{
    for (ReverbCharacter character : { ReverbCharacter::Bloom, ReverbCharacter::Veil })
        for (double sampleRate : { 44100.0, 96000.0 })
        {
            EngineParameters p = parametersFor (character);
            p.mix = 1.0f;
            p.evolution = 1.0f;
            ReverbEngine engine;
            prepareWith (engine, p, sampleRate);
            Stereo x (static_cast<size_t> (0.5 * sampleRate));
            run (engine, x);
            EXPECT_TRUE (isExactSilence (x)) << "character " << static_cast<int> (character) << ", " << sampleRate << " Hz";

            // And again after sound, once the engine is reset.
            Stereo loud = Stereo::noise (4096, 1.0f);
            run (engine, loud);
            engine.reset();
            Stereo after (static_cast<size_t> (0.25 * sampleRate));
            run (engine, after);
            EXPECT_TRUE (isExactSilence (after)) << "after reset, character " << static_cast<int> (character) << ", " << sampleRate << " Hz";
        }
}
