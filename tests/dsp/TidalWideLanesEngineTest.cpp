// The tidal characters through the engine with every wide loop (model, converters, Spume's
// diffuser, the Undertow voices) switched off and on: the same output bits, so the
// two-lanes-at-a-time path that processors without AVX2 run stays what the golden renders record.

#include "EngineTestSupport.h"

#include "dsp/RateConverter.h"
#include "dsp/SpumeDiffuser.h"
#include "dsp/TidalModel.h"
#include "dsp/UndertowVoices.h"
#include "dsp/WideLanes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using namespace enginetest;

namespace
{
[[maybe_unused]] void allowWide (bool allowed)
{
    TidalModel::allowWideLanes (allowed);
    RateConverter::allowWideLanes (allowed);
    SpumeDiffuser::allowWideLanes (allowed);
    UndertowVoices::allowWideLanes (allowed);
}

[[maybe_unused]] Stereo render (ReverbCharacter character, bool wide)
{
    allowWide (wide);
    EngineParameters p = parametersFor (character);
    p.mix = 1.0f;
    p.preDelay = 0.0f;
    p.lowCut = 80.0f;
    p.highDamping = 9000.0f;
    p.evolution = 0.6f;
    p.autoHarmony = false;
    ReverbEngine engine;
    prepareWith (engine, p, 48000.0);
    allowWide (true);

    // Noise, then silence for the tail: Spume's diffuser warms up (0.4 s) within it.
    Stereo x = Stereo::noise (36000, 0.3f, 77);
    for (size_t i = 24000; i < x.size(); ++i)
        x.left[i] = x.right[i] = 0.0f;
    run (engine, x, 333);
    return x;
}
} // namespace

TEST (TidalWideLanesEngine, SameOutputBitsWithAndWithoutWideLanes)
{
#if ! QN_HAVE_WIDE_LANES
    GTEST_SKIP() << "no wide lanes on this platform";
#else
    if (! wideLanesAvailable())
        GTEST_SKIP() << "this processor has no AVX2";

    for (const auto character : { ReverbCharacter::Fathom, ReverbCharacter::Undertow, ReverbCharacter::Spume })
    {
        const Stereo narrow = render (character, false);
        const Stereo wide = render (character, true);
        ASSERT_EQ (narrow.size(), wide.size());
        for (size_t i = 0; i < narrow.size(); ++i)
        {
            ASSERT_EQ (std::memcmp (&narrow.left[i], &wide.left[i], sizeof (float)), 0) << static_cast<int> (character) << " at " << i;
            ASSERT_EQ (std::memcmp (&narrow.right[i], &wide.right[i], sizeof (float)), 0) << static_cast<int> (character) << " at " << i;
        }
    }
#endif
}
