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
    EngineParameters p;
    p.mix = 1.0f;
    p.decay = decaySeconds;
    p.preDelay = 0.0f;
    p.evolution = 0.0f;
    p.lowCut = 20.0f;        // keep the feedback filters away from the 1 kHz band
    p.highDamping = 20000.0f;
    return impulseRt60 (p, rate);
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
