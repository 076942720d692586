#include "dsp/characters/BloomStage.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace quenor::dsp;

namespace
{
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

constexpr double lfoRatesHz[8] { 0.013, 0.017, 0.019, 0.023, 0.029, 0.031, 0.037, 0.041 };
constexpr double startPhases[8] { 0.11, 0.67, 0.31, 0.83, 0.47, 0.23, 0.91, 0.56 };

struct Lengths
{
    double sampleRate;
    std::array<uint64_t, 4> tapsLeft, tapsRight;
    std::array<size_t, 4> diffuserLeft, diffuserRight;
};

void expectLengths (const BloomStage& stage, const Lengths& c)
{
    for (size_t k = 0; k < 4; ++k)
    {
        EXPECT_EQ (stage.taps (false).tapDelaySamples (k), c.tapsLeft[k]) << c.sampleRate << " Hz, left tap " << k;
        EXPECT_EQ (stage.taps (true).tapDelaySamples (k), c.tapsRight[k]) << c.sampleRate << " Hz, right tap " << k;
        EXPECT_EQ (stage.diffuserLength (false, k), c.diffuserLeft[k]) << c.sampleRate << " Hz, left all-pass " << k;
        EXPECT_EQ (stage.diffuserLength (true, k), c.diffuserRight[k]) << c.sampleRate << " Hz, right all-pass " << k;
    }
    EXPECT_EQ (stage.taps (false).size(), c.tapsLeft[3] + 2);
    EXPECT_EQ (stage.taps (true).size(), c.tapsRight[3] + 2);
}

const Lengths at48k { 48000.0, { 379, 907, 1637, 2677 }, { 439, 1013, 1789, 2887 }, { 281, 389, 547, 773 }, { 307, 431, 601, 839 } };
} // namespace

// Lengths come from the millisecond table's float values: at 50 kHz the second left all-pass is
// 8.11f ms = 405.49998 samples, so 405 and then 401 (a tie between 401 and 409 goes low), where
// 8.11 in double would give 405.5, 406 and 409.
TEST (BloomStage, LengthsFollowTheRate)
{
    const Lengths cases[] {
        { 44100.0, { 349, 823, 1499, 2459 }, { 401, 929, 1637, 2647 }, { 257, 359, 509, 709 }, { 281, 389, 557, 769 } },
        at48k,
        { 50000.0, { 397, 937, 1709, 2789 }, { 457, 1051, 1867, 3001 }, { 293, 401, 577, 809 }, { 317, 443, 631, 877 } },
    };
    for (const auto& c : cases)
    {
        BloomStage stage;
        stage.prepare (c.sampleRate);
        expectLengths (stage, c);
    }
}

TEST (BloomStage, ImpossibleRatesRunAs48k)
{
    for (double rate : { 0.0, 1000.0, -44100.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        BloomStage stage;
        stage.prepare (rate);
        SCOPED_TRACE (rate);
        expectLengths (stage, at48k);
    }
}

// A unit impulse gives the input gain at once and each tap's gain exactly its delay later.
TEST (BloomStage, ImpulseThroughTheTapsGivesTheTapGainsAtTheTapTimes)
{
    const struct
    {
        double sampleRate;
        bool right;
        std::array<size_t, 4> times;
    } cases[] { { 48000.0, false, { 379, 907, 1637, 2677 } },
                { 48000.0, true, { 439, 1013, 1789, 2887 } },
                { 44100.0, false, { 349, 823, 1499, 2459 } } };
    const float gains[4] { 0.10f, 0.16f, 0.25f, 0.37f };

    for (const auto& c : cases)
    {
        RisingTapDelay taps;
        taps.prepare (c.sampleRate, c.right);
        std::vector<float> out (c.times[3] + 1000);
        for (size_t n = 0; n < out.size(); ++n)
            out[n] = taps.tick (n == 0 ? 1.0f : 0.0f);

        // Twice round the ring, to cover the wrap of the write position.
        for (size_t n = out.size(); n < 3 * out.size(); ++n)
            EXPECT_EQ (taps.tick (0.0f), 0.0f);

        std::vector<float> expected (out.size(), 0.0f);
        expected[0] = 0.12f;
        for (size_t k = 0; k < 4; ++k)
            expected[c.times[k]] = gains[k];
        for (size_t n = 0; n < out.size(); ++n)
            ASSERT_FLOAT_EQ (out[n], expected[n]) << c.sampleRate << " Hz, right " << c.right << ", sample " << n;
    }
}

TEST (BloomStage, SilenceGivesExactZero)
{
    BloomStage stage;
    stage.prepare (48000.0);
    for (int pass = 0; pass < 2; ++pass)
    {
        for (int n = 0; n < 10000; ++n)
        {
            const StereoPair y = stage.tick (0.0f, 0.0f);
            ASSERT_EQ (y.left, 0.0f) << "pass " << pass << ", sample " << n;
            ASSERT_EQ (y.right, 0.0f) << "pass " << pass << ", sample " << n;
        }
        // Then again after loud noise and a reset.
        uint32_t seed = 3;
        for (int n = 0; n < 5000; ++n)
        {
            seed = seed * 1664525u + 1013904223u;
            stage.tick (static_cast<float> (seed >> 8) / 2.0e6f - 4.0f, 1.0f);
        }
        stage.reset();
    }
}

// Inputs of +-100, infinities and NaNs: every output finite and within +-4, and the stage
// recovers to ordinary signal afterwards.
TEST (BloomStage, LoudAndBadInputStaysWithinItsBound)
{
    BloomStage stage;
    stage.prepare (44100.0);
    const float inputs[] { 100.0f, -100.0f, 100.0f, inf, -inf, nanF, 1.0e30f, -1.0e-30f };
    float peak = 0.0f;
    for (int n = 0; n < 20000; ++n)
    {
        const float x = inputs[n % 8];
        const StereoPair y = stage.tick (x, -x);
        ASSERT_TRUE (std::isfinite (y.left) && std::isfinite (y.right)) << "sample " << n;
        ASSERT_LE (std::fabs (y.left), 4.0f);
        ASSERT_LE (std::fabs (y.right), 4.0f);
        peak = std::max (peak, std::fabs (y.left));
    }
    EXPECT_EQ (peak, 4.0f); // the bound is reached, not avoided by a silent stage

    for (int n = 0; n < 20000; ++n)
    {
        const StereoPair y = stage.tick (0.1f, 0.1f);
        ASSERT_LE (std::fabs (y.left), 4.0f);
    }
    // Steady 0.1 in, once the rings hold it: 0.062 dry, and the taps' gains (sum 1) through
    // all-passes that pass DC at unit gain.
    EXPECT_NEAR (stage.tick (0.1f, 0.1f).left, 0.162f, 1e-5f);
}

TEST (BloomStage, UnpreparedStagePassesItsInputAndMovesNoLine)
{
    BloomStage stage;
    const StereoPair y = stage.tick (0.5f, -0.25f);
    EXPECT_FLOAT_EQ (y.left, 0.5f * 1.62f);
    EXPECT_FLOAT_EQ (y.right, -0.25f * 1.62f);
    EXPECT_EQ (stage.tick (100.0f, nanF).left, 4.0f);
    EXPECT_EQ (stage.tick (100.0f, nanF).right, 0.0f);
    for (size_t line = 0; line < 8; ++line)
    {
        EXPECT_EQ (stage.lineModulation (line, 1.0f, true), 0.0f);
        EXPECT_EQ (stage.getLfoPhase (line), startPhases[line]);
    }
}

// Line 3's offset peaks at 1.15 x 0.28 ms at full evolution and 1.15 x 0.1 ms at none.
TEST (BloomStage, ModulationPeakFollowsEvolutionAndDepth)
{
    const struct
    {
        float evolution;
        double peakSeconds;
    } cases[] { { 1.0f, 2.8e-4 }, { 0.0f, 1.0e-4 }, { nanF, 1.0e-4 }, { 5.0f, 2.8e-4 } };
    const double rate = 48000.0;
    const auto period = static_cast<size_t> (rate / lfoRatesHz[3]) + 2;

    for (const auto& c : cases)
    {
        BloomStage stage;
        stage.prepare (rate);
        double peak = 0.0, trough = 0.0;
        for (size_t n = 0; n < period; ++n)
        {
            const double m = stage.lineModulation (3, c.evolution, true);
            peak = std::max (peak, m);
            trough = std::min (trough, m);
        }
        const double expected = 1.15 * c.peakSeconds * rate;
        EXPECT_NEAR (peak, expected, 1e-4 * expected) << "evolution " << c.evolution;
        EXPECT_NEAR (trough, -expected, 1e-4 * expected) << "evolution " << c.evolution;
    }
}

TEST (BloomStage, InactiveModulationReturnsZeroButAdvancesThePhase)
{
    BloomStage stage;
    stage.prepare (48000.0);
    for (size_t line = 0; line < 8; ++line)
    {
        EXPECT_EQ (stage.lineModulation (line, 1.0f, false), 0.0f);
        EXPECT_DOUBLE_EQ (stage.getLfoPhase (line), startPhases[line] + lfoRatesHz[line] / 48000.0) << "line " << line;
    }

    // Active or not, the LFOs keep the same clock: an active twin run alongside lands on the same phases.
    BloomStage twin;
    twin.prepare (48000.0);
    for (size_t line = 0; line < 8; ++line)
        twin.lineModulation (line, 1.0f, true);
    for (size_t line = 0; line < 8; ++line)
        EXPECT_EQ (stage.getLfoPhase (line), twin.getLfoPhase (line));
}

TEST (BloomStage, LineOutOfRangeReturnsZeroAndChangesNothing)
{
    BloomStage stage, twin;
    stage.prepare (48000.0);
    twin.prepare (48000.0);
    for (size_t line : { size_t (8), size_t (9), size_t (1000), SIZE_MAX })
        EXPECT_EQ (stage.lineModulation (line, 1.0f, true), 0.0f) << "line " << line;
    EXPECT_EQ (stage.getLfoPhase (8), 0.0);

    for (int n = 0; n < 1000; ++n)
        for (size_t line = 0; line < 8; ++line)
            ASSERT_EQ (stage.lineModulation (line, 0.5f, true), twin.lineModulation (line, 0.5f, true));
}

TEST (BloomStage, ResetRestoresTheStartingPhasesAndSilence)
{
    BloomStage stage;
    stage.prepare (48000.0);
    for (int n = 0; n < 3000; ++n)
    {
        stage.tick (0.7f, -0.7f);
        for (size_t line = 0; line < 8; ++line)
            stage.lineModulation (line, 1.0f, true);
    }
    stage.reset();
    for (size_t line = 0; line < 8; ++line)
        EXPECT_EQ (stage.getLfoPhase (line), startPhases[line]);
    for (int n = 0; n < 4000; ++n)
        ASSERT_EQ (stage.tick (0.0f, 0.0f).left, 0.0f) << "sample " << n;
}

// The phases advance by increments of a few 1e-8 cycles at high rates, too fine for a float
// accumulator near 1; the period has to hold at every rate.
TEST (BloomStage, LfoPeriodHoldsAtLowAndHighRates)
{
    for (double rate : { 48000.0, 384000.0 })
    {
        BloomStage stage;
        stage.prepare (rate);

        // The fastest LFO: samples between two wraps of its phase.
        int64_t n = 0, firstWrap = -1, secondWrap = -1;
        for (double previous = stage.getLfoPhase (7); secondWrap < 0; ++n)
        {
            stage.lineModulation (7, 0.0f, false);
            const double phase = stage.getLfoPhase (7);
            if (phase < previous)
                (firstWrap < 0 ? firstWrap : secondWrap) = n;
            previous = phase;
        }
        EXPECT_NEAR (static_cast<double> (secondWrap - firstWrap), rate / lfoRatesHz[7], 1.0) << rate << " Hz";

        // Every line, after ten seconds.
        BloomStage all;
        all.prepare (rate);
        const auto steps = static_cast<int64_t> (10.0 * rate);
        for (int64_t k = 0; k < steps; ++k)
            for (size_t line = 0; line < 8; ++line)
                all.lineModulation (line, 0.0f, false);
        for (size_t line = 0; line < 8; ++line)
        {
            const double expected = std::fmod (startPhases[line] + 10.0 * lfoRatesHz[line], 1.0);
            EXPECT_NEAR (all.getLfoPhase (line), expected, 1e-9) << rate << " Hz, line " << line;
        }
    }
}
