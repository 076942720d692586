// The tidal model at its fixed 44100 Hz: line lengths and gains, output weights, the start from
// silence, freeze.

#include "dsp/tidal/TidalModel.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quenor::dsp;

namespace
{
TidalModel preparedModel (const TidalModelParameters& p)
{
    TidalModel model;
    model.setParameters (p);
    model.prepare (0x45626245ull);
    return model;
}
} // namespace

TEST (TidalModel, LineDelaysAndGains)
{
    {
        TidalModelParameters p; // size 1, decay 4
        const auto model = preparedModel (p);
        EXPECT_EQ (model.lineDelay (0), 1031.0);
        EXPECT_EQ (model.lineDelay (16), 1039.0);
        EXPECT_EQ (model.lineDelay (31), 7589.0);
        EXPECT_NEAR (model.lineGain (0), std::pow (10.0, -3.0 * 1031.0 / 176400.0), 1e-15);
        EXPECT_NEAR (model.lineGain (0), 0.96043, 5e-6);
    }
    {
        TidalModelParameters p;
        p.sizeFactor = 0.15f;
        const auto model = preparedModel (p);
        EXPECT_EQ (model.lineDelay (0), 155.0);
        EXPECT_EQ (model.lineDelay (15), 1138.0);
    }
}

TEST (TidalModel, OutputWeightsFollowTheDecay)
{
    const double shortDecay[16] { 0.46, 0.6339, 0.6978, 0.7213, 0.73, 0.7387, 0.7622, 0.8261,
                                  1.0, 0.8329, 0.7385, 0.6852, 0.6508, 0.5975, 0.5031, 0.336 };
    const double longDecay[16] { 0.228, 0.4766, 0.568, 0.6016, 0.614, 0.6264, 0.66, 0.7514,
                                 1.0, 0.856, 0.7747, 0.7288, 0.6992, 0.6533, 0.572, 0.428 };
    for (const auto& [decay, expected] : { std::pair { 0.5f, shortDecay }, std::pair { 6.0f, longDecay }, std::pair { 30.0f, longDecay } })
    {
        TidalModelParameters p;
        p.decay = decay;
        const auto model = preparedModel (p);
        for (int j = 0; j < 16; ++j)
            EXPECT_NEAR (model.outputWeight (j), expected[j], 5.1e-5) << "decay " << decay << " line " << j;
    }
}

// After a clear nothing comes out until the input has passed the millisecond input delay and the
// shortest modulated line (1031 - 38.8 samples).
TEST (TidalModel, StartsFromSilenceAndRings)
{
    auto model = preparedModel (TidalModelParameters {});
    double energy = 0.0;
    for (int n = 0; n < 4000; ++n)
    {
        const auto out = model.tick (n == 0 ? 1.0 : 0.0, n == 0 ? -0.5 : 0.0);
        if (n < 1030)
        {
            ASSERT_EQ (out.left, 0.0) << "sample " << n;
            ASSERT_EQ (out.right, 0.0) << "sample " << n;
        }
        energy += out.left * out.left + out.right * out.right;
    }
    EXPECT_GT (energy, 1e-4);

    // A clear hides the memory without touching it; the output is silent again at once.
    model.clear();
    for (int n = 0; n < 1000; ++n)
    {
        const auto out = model.tick (0.0, 0.0);
        ASSERT_EQ (out.left, 0.0) << "sample " << n;
        ASSERT_EQ (out.right, 0.0) << "sample " << n;
    }
}

// Freeze reaches full strength after 50 ms: the input is then shut out and the tail holds.
TEST (TidalModel, FreezeShutsTheInputAndHoldsTheTail)
{
    TidalModelParameters p;
    p.decay = 1.0f;
    auto model = preparedModel (p);
    for (int n = 0; n < 22050; ++n)
        model.tick (std::sin (0.05 * n), std::cos (0.031 * n));

    p.freeze = true;
    model.setParameters (p);
    EXPECT_EQ (model.inputGain(), 1.0 - 1.0 / 2205.0);
    for (int n = 0; n < 2205; ++n)
        model.tick (0.0, 0.0);
    EXPECT_EQ (model.inputGain(), 0.0);

    auto rmsOver = [&model] (int count, double amplitude) {
        double sum = 0.0;
        for (int n = 0; n < count; ++n)
        {
            const auto out = model.tick (amplitude * std::sin (0.2 * n), 0.0);
            sum += out.left * out.left;
        }
        return std::sqrt (sum / count);
    };
    const double first = rmsOver (22050, 0.0);
    const double second = rmsOver (22050, 1.0); // loud input, shut out
    EXPECT_GT (first, 1e-4);
    // A 1 s decay would lose 60 dB in this second; frozen, the level holds within a few dB.
    EXPECT_NEAR (20.0 * std::log10 (second / first), 0.0, 3.0);
}
