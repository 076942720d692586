// The Current and Drift characters through the whole engine: their decay follows Decay, their
// tails stay bounded, and Current's flow record is exactly zero whenever Current is faded out.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

using namespace quenor::dsp;

using namespace enginetest;

namespace
{
// Low enough to keep the long renders quick, high enough for the 1 kHz band.
constexpr double rate = 32000.0;

double measureRt60 (ReverbCharacter character, float decaySeconds, float evolution)
{
    return impulseRt60 (decayMeasureParameters (character, decaySeconds, evolution, 16000.0f), rate);
}

bool flowIsZero (const FlowState& f)
{
    for (int i = 0; i < 8; ++i)
        if (f.delayModulation[i] != 0.0f || f.dampingModulation[i] != 0.0f || f.decoderRotation[i] != 0.0f)
            return false;
    return f.flowX == 0.0f && f.flowY == 0.0f;
}
} // namespace

// Current's flow modulates delay and damping but keeps the loop gains; Drift reshapes the
// feedback's spectrum and never adds energy, so its decay can only be shorter than Default's.
TEST (EngineCurrentAndDrift, Rt60FollowsDecay)
{
    for (float evolution : { 0.0f, 1.0f })
    {
        const float decays[2] { 0.7f, 2.5f };
        double driftRt60[2] {};
        for (int d = 0; d < 2; ++d)
        {
            const float decay = decays[d];
            const double plain = measureRt60 (ReverbCharacter::Default, decay, evolution);
            const double current = measureRt60 (ReverbCharacter::Current, decay, evolution);
            const double drift = measureRt60 (ReverbCharacter::Drift, decay, evolution);
            driftRt60[d] = drift;
            std::printf ("[ RT60     ] evolution %.0f, decay %.1f s: Default %.3f, Current %.3f, Drift %.3f s\n",
                         evolution, decay, plain, current, drift);
            EXPECT_NEAR (current, decay, 0.12 * decay) << "Current, evolution " << evolution;
            // Drift's cuts shorten the 1 kHz decay (by up to a third at full Evolution), never
            // lengthen it.
            EXPECT_LE (drift, plain * 1.02) << "Drift, evolution " << evolution << ", decay " << decay;
            EXPECT_GE (drift, 0.6 * decay) << "Drift, evolution " << evolution << ", decay " << decay;
        }
        // ... and Drift's decay still grows with Decay.
        EXPECT_GT (driftRt60[1] / driftRt60[0], 0.7 * decays[1] / decays[0]) << "Drift, evolution " << evolution;
    }
}

// At the longest decay and full Evolution a loud burst dies away: the tail is finite, within the
// output bound, and its level falls from each half second to the next.
TEST (EngineCurrentAndDrift, LongDecaysStayBounded)
{
    for (auto character : { ReverbCharacter::Current, ReverbCharacter::Drift })
    {
        auto p = parametersFor (character);
        p.mix = 1.0f;
        p.decay = 30.0f;
        p.evolution = 1.0f;
        p.highDamping = 20000.0f;
        p.lowCut = 20.0f;
        p.width = 2.0f;
        ReverbEngine engine;
        prepareWith (engine, p, rate);

        const auto burst = static_cast<size_t> (0.5 * rate);
        Stereo x = Stereo::noise (static_cast<size_t> (6.5 * rate), 4.0f);
        for (size_t i = burst; i < x.size(); ++i)
            x.left[i] = x.right[i] = 0.0f;
        run (engine, x);

        double previous = 1e9;
        const auto window = static_cast<size_t> (0.5 * rate);
        for (size_t start = burst; start + window <= x.size(); start += window)
        {
            double sum = 0.0;
            for (size_t i = start; i < start + window; ++i)
            {
                ASSERT_TRUE (std::isfinite (x.left[i]) && std::isfinite (x.right[i]));
                ASSERT_LE (std::fabs (x.left[i]), 8.0f);
                ASSERT_LE (std::fabs (x.right[i]), 8.0f);
                sum += static_cast<double> (x.left[i]) * x.left[i] + static_cast<double> (x.right[i]) * x.right[i];
            }
            EXPECT_LT (sum, previous) << "character " << static_cast<int> (character) << ", window at " << start;
            previous = sum;
        }
    }
}

// All 26 values of the flow record are exactly 0 whenever Current's weight is 0: before it is
// chosen, and from the end of the cross-fade away from it on.
TEST (EngineCurrentAndDrift, FlowRecordIsZeroWhileCurrentIsFadedOut)
{
    ReverbEngine engine;
    prepareWith (engine, parametersFor (ReverbCharacter::Drift), rate);
    const auto blockOf = [] (double seconds) { return Stereo::noise (static_cast<size_t> (seconds * rate), 0.3f); };

    Stereo a = blockOf (0.3);
    run (engine, a);
    EXPECT_TRUE (flowIsZero (engine.getFlowState()));

    engine.setParameters (parametersFor (ReverbCharacter::Current));
    Stereo b = blockOf (0.3);
    run (engine, b);
    EXPECT_FALSE (flowIsZero (engine.getFlowState()));
    const float length = std::hypot (engine.getFlowState().flowX, engine.getFlowState().flowY);
    EXPECT_GE (length, 0.56f);
    EXPECT_LE (length, 1.0f + 1e-6f);

    // Sample by sample across the fade out: nonzero while the weight lasts, then 0 for good.
    engine.setParameters (parametersFor (ReverbCharacter::Bloom));
    const auto fade = static_cast<size_t> (0.2 * rate);
    Stereo c = blockOf (0.5);
    for (size_t i = 0; i < c.size(); ++i)
    {
        engine.process (&c.left[i], &c.right[i], 1);
        if (i + 1 < fade)
            ASSERT_FALSE (flowIsZero (engine.getFlowState())) << "sample " << i;
        else
            ASSERT_TRUE (flowIsZero (engine.getFlowState())) << "sample " << i;
    }
}
