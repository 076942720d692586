/*
 * Checks that the Default character's measured RT60 at 48 kHz follows Decay within 10 % for four
 * settings from 0.5 to 4 s, with Evolution at 0 and high damping fully open at 20 kHz.
 */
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

double measureRt60 (float decaySeconds)
{
    return impulseRt60 (decayMeasureParameters (ReverbCharacter::Default, decaySeconds, 0.0f, 20000.0f), rate);
}
} // namespace

TEST (EngineDecay, MeasuredRt60FollowsDecay)
{
    for (float decay : { 0.5f, 1.0f, 2.0f, 4.0f })
    {
        const double measured = measureRt60 (decay);
        std::printf ("[ RT60     ] decay %.1f s: measured %.3f s (%+.1f %%)\n", decay, measured, 100.0 * (measured / decay - 1.0));
        EXPECT_NEAR (measured, decay, 0.1 * decay) << "decay " << decay << " s";
    }
}
