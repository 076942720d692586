// The engine's block paths against its per-sample ones. A mix ramp sends a block down the
// per-sample paths without touching the wet signal (mix enters only at the final cross-fade), so
// two renders that differ only by a mix dip must agree bit for bit wherever both sit at full mix.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quenor::dsp;

using namespace enginetest;

namespace
{
struct Change
{
    double seconds;
    ReverbCharacter character;
    float mix;
};

Stereo render (const std::vector<Change>& changes, double totalSeconds, int blockSize)
{
    constexpr double rate = 48000.0;
    EngineParameters p;
    p.mix = 1.0f;
    p.decay = 4.0f;
    p.evolution = 0.6f;
    p.character = static_cast<int32_t> (changes.front().character);
    ReverbEngine engine;
    engine.setParameters (p);
    engine.prepare (rate);

    const auto n = static_cast<size_t> (totalSeconds * rate);
    Stereo x = Stereo::noise (n, 0.4f, 0x61e0u);
    // Each change takes effect at the block that starts at its time, which no block runs past.
    size_t next = 0;
    run (engine, x, { blockSize }, [&] (size_t start) {
        while (next < changes.size() && static_cast<size_t> (changes[next].seconds * rate) <= start)
        {
            p.character = static_cast<int32_t> (changes[next].character);
            p.mix = changes[next].mix;
            engine.setParameters (p);
            ++next;
        }
        return next < changes.size() ? static_cast<size_t> (changes[next].seconds * rate) : SIZE_MAX;
    });
    return x;
}
} // namespace

// Fathom runs, fades out under Default (its tidal networks idle, the leveller cleared) and comes
// back; the idle stretch runs through the all-idle block path in one render and through the
// per-sample path (under a mix dip) in the other.
TEST (EngineGlueBlockPaths, IdleTidalSlotsResumeAsFromThePerSamplePath)
{
    using C = ReverbCharacter;
    for (const C tidal : { C::Fathom, C::Undertow, C::Spume })
    {
        const std::vector<Change> still { { 0.0, tidal, 1.0f }, { 0.25, C::Default, 1.0f }, { 0.7, tidal, 1.0f } };
        const std::vector<Change> dipped { { 0.0, tidal, 1.0f }, { 0.25, C::Default, 1.0f }, { 0.5, C::Default, 0.5f },
                                           { 0.55, C::Default, 1.0f }, { 0.7, tidal, 1.0f } };
        for (const int blockSize : { 512, 97 })
        {
            const Stereo a = render (still, 1.1, blockSize);
            const Stereo b = render (dipped, 1.1, blockSize);
            // The dip's ramps end at 0.59 s.
            EXPECT_TRUE (sameBits (a, b, static_cast<size_t> (0.6 * 48000.0))) << static_cast<int> (tidal) << ", blocks of " << blockSize;
        }
    }
}
