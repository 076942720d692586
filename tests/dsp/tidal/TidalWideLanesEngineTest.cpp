// The tidal characters through the engine with the wide loops held back or picked, against each
// other bit for bit:
//  - every wide loop (model, converters, Spume's diffuser, the Undertow voices) switched off and
//    on: the two-lanes-at-a-time path that processors without AVX2 run stays what the golden
//    renders record;
//  - the tidal model held to each of its wide paths (the rest of the engine as it picks): AVX2 and
//    AVX-512 give the same bits, so the golden renders, made on one of them, hold for processors
//    with only the other.

#include "EngineTestSupport.h"

#include "dsp/blocks/RateConverter.h"
#include "dsp/simd/Wide512Lanes.h"
#include "dsp/simd/WideLanes.h"
#include "dsp/tidal/SpumeDiffuser.h"
#include "dsp/tidal/TidalModel.h"
#include "dsp/tidal/UndertowVoices.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using namespace quenor::dsp;

using namespace enginetest;

namespace
{
[[maybe_unused]] void allowWide (bool allowed)
{
    TidalModel::allowWideLanes (allowed);
}

// Noise, then silence for the tail.
struct Render
{
    double sampleRate = 48000.0;
    size_t noiseSamples = 0;
    size_t samples = 0;
    uint32_t seed = 0;
    int blockSize = 0;
};

// The character rendered wet only, with the engine prepared while hold () limits the wide loops;
// every loop is allowed again once prepare has picked its path.
template <typename Hold>
[[maybe_unused]] Stereo render (ReverbCharacter character, const Render& r, Hold hold)
{
    hold();
    EngineParameters p = parametersFor (character);
    p.mix = 1.0f;
    p.preDelay = 0.0f;
    p.lowCut = 80.0f;
    p.highDamping = 9000.0f;
    p.evolution = 0.6f;
    p.autoHarmony = false;
    ReverbEngine engine;
    prepareWith (engine, p, r.sampleRate);
    allowWide (true);

    Stereo x = Stereo::noise (r.samples, 0.3f, r.seed);
    for (size_t i = r.noiseSamples; i < x.size(); ++i)
        x.left[i] = x.right[i] = 0.0f;
    run (engine, x, r.blockSize);
    return x;
}

[[maybe_unused]] ::testing::AssertionResult sameBits (const Stereo& a, const Stereo& b)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "lengths " << a.size() << " and " << b.size();
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp (&a.left[i], &b.left[i], sizeof (float)) != 0 || std::memcmp (&a.right[i], &b.right[i], sizeof (float)) != 0)
            return ::testing::AssertionFailure() << "sample " << i << ": " << a.left[i] << ", " << a.right[i] << " against "
                                                 << b.left[i] << ", " << b.right[i];
    return ::testing::AssertionSuccess();
}

[[maybe_unused]] constexpr ReverbCharacter tidalCharacters[] { ReverbCharacter::Fathom, ReverbCharacter::Undertow, ReverbCharacter::Spume };
} // namespace

TEST (TidalWideLanesEngine, SameOutputBitsWithAndWithoutWideLanes)
{
#if ! QN_HAVE_WIDE_LANES
    GTEST_SKIP() << "no wide lanes on this platform";
#else
    if (! wideLanesAvailable())
        GTEST_SKIP() << "this processor has no AVX2";

    // Spume's diffuser warms up (0.4 s) within the noise.
    const Render r { 48000.0, 24000, 36000, 77, 333 };
    for (const auto character : tidalCharacters)
    {
        const Stereo narrow = render (character, r, [] { allowWide (false); });
        const Stereo wide = render (character, r, [] { allowWide (true); });
        EXPECT_TRUE (sameBits (narrow, wide)) << static_cast<int> (character);
    }
#endif
}

TEST (TidalLanePathsEngine, AvxTwoAndAvx512GiveTheSameOutputBits)
{
#if ! QN_HAVE_WIDE512_LANES
    GTEST_SKIP() << "no AVX-512 lanes on this platform";
#else
    if (! wide512LanesAvailable())
        GTEST_SKIP() << "this processor has no AVX-512";

    const Render r { 44100.0, 20000, 30000, 41, 256 };
    for (const auto character : tidalCharacters)
    {
        const Stereo avx2 = render (character, r, [] { TidalModel::limitLanePath (TidalModel::LanePath::avx2); });
        const Stereo avx512 = render (character, r, [] { TidalModel::limitLanePath (TidalModel::LanePath::avx512); });
        EXPECT_TRUE (sameBits (avx2, avx512)) << static_cast<int> (character);
    }
#endif
}
