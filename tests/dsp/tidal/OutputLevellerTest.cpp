// The leveller on each tidal character's output: its knee, its steady-state reduction, and that
// it leaves the signal alone below the knee or with a non-finite detector.

#include "dsp/tidal/OutputLeveller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quenor::dsp;

TEST (OutputLeveller, SteadyStateGains)
{
    struct Case
    {
        float peak;
        double reductionDb;
    };
    for (const auto& c : { Case { 0.25f, 0.0 }, Case { 0.5f, 0.0 }, Case { 1.0f, -0.8913 }, Case { 2.0f, -4.3004 }, Case { 4.0f, -8.6009 } })
    {
        SCOPED_TRACE (c.peak);
        EXPECT_NEAR (OutputLeveller::targetReductionDb (c.peak), c.reductionDb, 5e-5);

        OutputLeveller leveller;
        leveller.prepare (48000.0);
        StereoPair y {};
        for (int n = 0; n < 48000 * 3; ++n)
            y = leveller.process (-c.peak, 0.5f * c.peak, { 1.0f, -0.5f });
        const double expectedGain = std::pow (10.0, c.reductionDb / 20.0);
        EXPECT_NEAR (y.left, expectedGain, 2e-5);
        EXPECT_NEAR (y.right, -0.5 * expectedGain, 1e-5);
        if (c.reductionDb == 0.0)
        {
            EXPECT_EQ (y.left, 1.0f); // unchanged, not multiplied by 1
        }
    }
}

TEST (OutputLeveller, AttackIsFastReleaseSlow)
{
    OutputLeveller leveller;
    leveller.prepare (48000.0);
    for (int n = 0; n < 240; ++n) // 5 ms: one time constant of the attack
        leveller.process (4.0f, 4.0f, { 1.0f, 1.0f });
    EXPECT_NEAR (leveller.getReductionDb(), -8.6009 * (1.0 - std::exp (-1.0)), 0.01);
    for (int n = 0; n < 48000; ++n)
        leveller.process (4.0f, 4.0f, { 1.0f, 1.0f });
    const float held = leveller.getReductionDb();
    for (int n = 0; n < 14400; ++n) // 300 ms: one time constant of the release
        leveller.process (0.0f, 0.0f, { 1.0f, 1.0f });
    EXPECT_NEAR (leveller.getReductionDb(), held * std::exp (-1.0), 0.01);

    leveller.clear();
    const auto y = leveller.process (std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), { 0.3f, 0.7f });
    EXPECT_EQ (y.left, 0.3f);
    EXPECT_EQ (y.right, 0.7f);
    EXPECT_EQ (leveller.getReductionDb(), 0.0f);
}
