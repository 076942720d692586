// The tidal characters through the engine with the tidal model held to each of its wide paths (the
// rest of the engine as it picks): AVX2 and AVX-512 must give the same output bits, so the golden
// renders, made on one of them, hold for processors with only the other.

#include "EngineTestSupport.h"

#include "dsp/TidalModel.h"
#include "dsp/Wide512Lanes.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace enginetest;

namespace
{
[[maybe_unused]] Stereo render (ReverbCharacter character, TidalModel::LanePath path)
{
    TidalModel::limitLanePath (path);
    EngineParameters p = parametersFor (character);
    p.mix = 1.0f;
    p.preDelay = 0.0f;
    p.lowCut = 80.0f;
    p.highDamping = 9000.0f;
    p.evolution = 0.6f;
    p.autoHarmony = false;
    ReverbEngine engine;
    prepareWith (engine, p, 44100.0);
    TidalModel::allowWideLanes (true);

    Stereo x = Stereo::noise (30000, 0.3f, 41);
    for (size_t i = 20000; i < x.size(); ++i)
        x.left[i] = x.right[i] = 0.0f;
    run (engine, x, 256);
    return x;
}
} // namespace

TEST (TidalLanePathsEngine, AvxTwoAndAvx512GiveTheSameOutputBits)
{
#if ! QN_HAVE_WIDE512_LANES
    GTEST_SKIP() << "no AVX-512 lanes on this platform";
#else
    if (! wide512LanesAvailable())
        GTEST_SKIP() << "this processor has no AVX-512";

    for (const auto character : { ReverbCharacter::Fathom, ReverbCharacter::Undertow, ReverbCharacter::Spume })
    {
        const Stereo avx2 = render (character, TidalModel::LanePath::avx2);
        const Stereo avx512 = render (character, TidalModel::LanePath::avx512);
        ASSERT_EQ (avx2.size(), avx512.size());
        for (size_t i = 0; i < avx2.size(); ++i)
        {
            ASSERT_EQ (std::memcmp (&avx2.left[i], &avx512.left[i], sizeof (float)), 0) << static_cast<int> (character) << " at " << i;
            ASSERT_EQ (std::memcmp (&avx2.right[i], &avx512.right[i], sizeof (float)), 0) << static_cast<int> (character) << " at " << i;
        }
    }
#endif
}
