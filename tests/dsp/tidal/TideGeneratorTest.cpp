// The tide: its seeded curves, the cut-off and resonance it sets, and how the model steps it.

#include "dsp/tidal/TidalModel.h"
#include "dsp/tidal/TideGenerator.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quenor::dsp;

namespace
{
constexpr uint64_t defaultSeed = 0x45626245ull;
constexpr double pi = 3.141592653589793;
} // namespace

TEST (TideGenerator, DefaultSeedKeysBasesAndBreakpoints)
{
    TideState tide;
    tide.seed (defaultSeed);
    EXPECT_EQ (tide.key[0], 0xb979defce40c457bull);
    EXPECT_EQ (tide.key[1], 0x462aa3e1beb55a50ull);
    EXPECT_DOUBLE_EQ (tide.base[0], 0.41362003305950523);
    EXPECT_DOUBLE_EQ (tide.base[1], 0.06470719941747563);

    // Breakpoints 0-3 of each curve, rounded as published.
    const double expected[2][4][2] {
        { { 0.0, 0.4136 }, { 13.6036, 0.4136 }, { 19.4344, 0.3615 }, { 22.3002, 0.567 } },
        { { 0.0, 0.0647 }, { 8.6393, 0.0647 }, { 17.604, 0.1373 }, { 23.7249, 0.246 } },
    };
    for (int curve = 0; curve < 2; ++curve)
        for (int k = 0; k < 4; ++k)
        {
            const auto b = tide.breakpoint (curve, k);
            EXPECT_NEAR (b.timeSeconds, expected[curve][k][0], 5.1e-5) << "curve " << curve << " k " << k;
            EXPECT_NEAR (b.value, expected[curve][k][1], 5.1e-5) << "curve " << curve << " k " << k;
        }

    // Flat at the base until breakpoint 1, then raised-cosine segments through the breakpoints.
    EXPECT_EQ (tide.curveValue (0, 0.0), tide.base[0]);
    EXPECT_EQ (tide.curveValue (0, 13.6), tide.base[0]);
    EXPECT_EQ (tide.curveValue (1, 8.6), tide.base[1]);
    const auto b2 = tide.breakpoint (0, 2), b3 = tide.breakpoint (0, 3);
    EXPECT_NEAR (tide.curveValue (0, b2.timeSeconds), b2.value, 1e-12);
    EXPECT_NEAR (tide.curveValue (0, 0.5 * (b2.timeSeconds + b3.timeSeconds)), 0.5 * (b2.value + b3.value), 1e-12);

    TideState other;
    other.seed (defaultSeed + 1);
    EXPECT_NE (other.key[0], tide.key[0]);
    EXPECT_NE (other.base[0], tide.base[0]);
}

TEST (TideGenerator, SpanCutoffAndResonance)
{
    EXPECT_EQ (tide::spanHz (0.0), 0.0);
    EXPECT_NEAR (tide::spanHz (0.5), 15417.56, 0.01);
    EXPECT_NEAR (tide::spanHz (1.0), 19536.14, 0.01);

    // The sawtooth opens at 20 kHz and closes towards 20 kHz - span: 463.86 Hz at evolution 1.
    const double span = tide::spanHz (1.0);
    EXPECT_EQ (tide::cutoffHz (0.0, span), 20000.0);
    EXPECT_EQ (tide::cutoffHz (2.0, span), 20000.0);
    EXPECT_NEAR (tide::cutoffHz (0.999999999, span), 463.86, 0.01);
    EXPECT_NEAR (tide::cutoffHz (-0.000000001, span), 463.86, 0.01);

    // 1000 Hz sits on row 1 whatever the depth; above 15 kHz rows 4 and 5 are blended.
    for (double depth : { 0.0, 0.5, 1.0 })
        EXPECT_NEAR (tide::resonance (1000.0, depth), 7.01, 1e-12);
    EXPECT_NEAR (tide::resonance (3000.0, 0.0), 10.0, 1e-12);
    EXPECT_NEAR (tide::resonance (3000.0, 1.0), 2.09, 1e-12);
    EXPECT_NEAR (tide::resonance (17500.0, 0.0), 4.0, 1e-12);
    EXPECT_NEAR (tide::resonance (20000.0, 1.0), 1.0, 1e-12);
}

// The tide moves at every control step: its time is steps x 44 / 44100 in double. Typed as an
// integer division it would stand still for a second and then jump, and Fathom's gains with it.
TEST (TideGenerator, GainsFollowTheCurveAtEveryControlStep)
{
    TidalModel model;
    model.prepare (defaultSeed);

    // 20 s in: inside the segment between curve 0's breakpoints 2 and 3.
    const int steps = static_cast<int> (20.0 * 44100.0 / 44.0);
    for (int i = 0; i < steps * 44 + 1; ++i)
        model.advance();

    const double driftStep = 0.0502375 * 0.000997732426303855; // evolution 0
    double previousGain = 0.0;
    for (int k = 0; k < 3; ++k)
    {
        const auto& tide = model.tideState();
        const double t = static_cast<double> (tide.controlSteps - 1) * 44.0 / 44100.0;
        const double s = tide.curveValue (0, t) + (tide.drift - driftStep);
        const double expected = std::sqrt (2.0) * std::sin (pi * s) * std::sin (pi * s);
        const double gain = model.tideFilter (0, 0).gain;
        EXPECT_NEAR (gain, expected, 1e-12) << "step " << k;
        EXPECT_NEAR (gain + model.tideFilter (0, 1).gain, std::sqrt (2.0), 1e-12);

        // Between two steps the curve itself moves, not only the drift.
        const double curveMove = std::fabs (tide.curveValue (0, t) - tide.curveValue (0, t - 44.0 / 44100.0));
        EXPECT_GT (curveMove, 1e-6);
        if (k > 0)
        {
            EXPECT_NE (gain, previousGain);
        }
        previousGain = gain;
        for (int i = 0; i < 44; ++i)
            model.advance();
    }
}
