// The tidal characters through the engine prepared on each path, against each other bit for bit:
//  - every path against the baseline (the two-lanes-at-a-time model, the narrow converters,
//    diffuser and voices that processors without AVX2 run), which the golden renders record;
//  - AVX2 against AVX-512: the same bits, so the golden renders hold on processors with either.

#include "EngineTestSupport.h"

#include "dsp/simd/Path.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using namespace quenor::dsp;

using namespace enginetest;
using quenor::dsp::simd::Path;

namespace
{
// Noise, then silence for the tail.
struct Render
{
    double sampleRate = 48000.0;
    size_t noiseSamples = 0;
    size_t samples = 0;
    uint32_t seed = 0;
    int blockSize = 0;
};

// The character rendered wet only, with the engine prepared on path (the render keeps the path
// prepare read).
Stereo render (ReverbCharacter character, const Render& r, Path path)
{
    EngineParameters p = parametersFor (character);
    p.mix = 1.0f;
    p.preDelay = 0.0f;
    p.lowCut = 80.0f;
    p.highDamping = 9000.0f;
    p.evolution = 0.6f;
    p.autoHarmony = false;
    ReverbEngine engine;
    {
        const simd::ScopedPath force { path };
        prepareWith (engine, p, r.sampleRate);
    }

    Stereo x = Stereo::noise (r.samples, 0.3f, r.seed);
    for (size_t i = r.noiseSamples; i < x.size(); ++i)
        x.left[i] = x.right[i] = 0.0f;
    run (engine, x, r.blockSize);
    return x;
}

::testing::AssertionResult sameBits (const Stereo& a, const Stereo& b)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "lengths " << a.size() << " and " << b.size();
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp (&a.left[i], &b.left[i], sizeof (float)) != 0 || std::memcmp (&a.right[i], &b.right[i], sizeof (float)) != 0)
            return ::testing::AssertionFailure() << "sample " << i << ": " << a.left[i] << ", " << a.right[i] << " against "
                                                 << b.left[i] << ", " << b.right[i];
    return ::testing::AssertionSuccess();
}

constexpr ReverbCharacter tidalCharacters[] { ReverbCharacter::Fathom, ReverbCharacter::Undertow, ReverbCharacter::Spume };
} // namespace

TEST (TidalWideLanesEngine, SameOutputBitsOnEveryPath)
{
    if (! simd::runs (Path::avx2))
        GTEST_SKIP() << "this processor has no AVX2";

    // Spume's diffuser warms up (0.4 s) within the noise.
    const Render r { 48000.0, 24000, 36000, 77, 333 };
    for (const auto character : tidalCharacters)
    {
        const Stereo narrow = render (character, r, Path::baseline);
        for (const Path path : { Path::avx2, Path::avx512 })
            if (simd::runs (path))
                EXPECT_TRUE (sameBits (narrow, render (character, r, path))) << static_cast<int> (character) << ", " << simd::nameOf (path);
    }
}

TEST (TidalLanePathsEngine, AvxTwoAndAvx512GiveTheSameOutputBits)
{
    if (! simd::runs (Path::avx512))
        GTEST_SKIP() << "this processor has no AVX-512";

    const Render r { 44100.0, 20000, 30000, 41, 256 };
    for (const auto character : tidalCharacters)
    {
        const Stereo avx2 = render (character, r, Path::avx2);
        const Stereo avx512 = render (character, r, Path::avx512);
        EXPECT_TRUE (sameBits (avx2, avx512)) << static_cast<int> (character);
    }
}
