/*
 * Tests VeilDisperser, a stereo chain of six stages a side driven one sample at a time through
 * tick. The tests cover the stage lengths it picks for each rate, with impossible rates taking the
 * 48 kHz lengths. They also cover the impulse response's first sample and total energy, a steady
 * sine's amplitude, exact silence before and after reset, clamping and flushing of bad input, and
 * pass-through before prepare.
 */
#include "dsp/characters/VeilDisperser.h"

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

// The expected first impulse sample is the product of these gains negated, so they have to track
// the gains inside the disperser.
constexpr double leftGains[6] { 0.65, 0.62, 0.59, 0.56, 0.53, 0.50 };
constexpr double rightGains[6] { 0.63, 0.60, 0.58, 0.55, 0.52, 0.49 };

struct Lengths
{
    double sampleRate;
    std::array<size_t, 6> left, right;
};

void expectLengths (const VeilDisperser& veil, const Lengths& c)
{
    for (size_t k = 0; k < 6; ++k)
    {
        EXPECT_EQ (veil.stageLength (false, k), c.left[k]) << c.sampleRate << " Hz, left stage " << k;
        EXPECT_EQ (veil.stageLength (true, k), c.right[k]) << c.sampleRate << " Hz, right stage " << k;
    }
}

// Serves both as a tested rate and as the expected lengths for the impossible rates below.
const Lengths at48k { 48000.0, { 73, 127, 191, 281, 409, 601 }, { 79, 127, 193, 283, 409, 607 } };

struct ImpulseResponse
{
    std::vector<float> left, right;
};

// Feeds a unit impulse at n = 0 to both sides and records length outputs; the caller passes the
// rate, so this is one second.
ImpulseResponse impulseResponse (VeilDisperser& veil, size_t length)
{
    ImpulseResponse h { std::vector<float> (length), std::vector<float> (length) };
    for (size_t n = 0; n < length; ++n)
    {
        const float x = n == 0 ? 1.0f : 0.0f;
        const StereoPair y = veil.tick (x, x);
        h.left[n] = y.left;
        h.right[n] = y.right;
    }
    return h;
}

// Sums squares in double so that rounding over up to 96000 terms stays far below the 1e-3
// tolerance.
double energy (const std::vector<float>& h)
{
    double sum = 0.0;
    for (float x : h)
        sum += static_cast<double> (x) * x;
    return sum;
}
} // namespace

TEST (VeilDisperser, LengthsFollowTheRate)
{
    const Lengths cases[] {
        { 44100.0, { 67, 113, 173, 257, 373, 557 }, { 73, 113, 179, 263, 379, 557 } },
        at48k,
        { 50000.0, { 79, 127, 193, 293, 421, 631 }, { 83, 131, 199, 293, 431, 631 } },
    };
    for (const auto& c : cases)
    {
        VeilDisperser veil;
        veil.prepare (c.sampleRate);
        expectLengths (veil, c);
    }
    // Zero, an implausibly low rate and NaN must all give the 48 kHz lengths.
    for (double rate : { 0.0, 1000.0, std::numeric_limits<double>::quiet_NaN() })
    {
        VeilDisperser veil;
        veil.prepare (rate);
        SCOPED_TRACE (rate);
        expectLengths (veil, at48k);
    }
}

// The chain is lossless: its first sample is the product of the negated gains and the impulse
// response carries unit energy, on both sides and at any rate.
TEST (VeilDisperser, ImpulseResponseStartsAtTheGainProductWithUnitEnergy)
{
    double firstLeft = 1.0, firstRight = 1.0;
    for (size_t k = 0; k < 6; ++k)
    {
        firstLeft *= -leftGains[k];
        firstRight *= -rightGains[k];
    }
    // 0.65 x 0.62 x 0.59 x 0.56 x 0.53 x 0.50 is about 0.0353, and the six negations cancel, so
    // the sample is positive.
    EXPECT_NEAR (firstLeft, 0.0353, 1e-4);

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        VeilDisperser veil;
        veil.prepare (rate);
        // One second of response is long enough for the tail to carry almost all the energy, so
        // the sum lands within 1e-3 of 1.
        const ImpulseResponse h = impulseResponse (veil, static_cast<size_t> (rate));
        EXPECT_NEAR (h.left[0], firstLeft, 1e-6) << rate << " Hz";
        EXPECT_NEAR (h.right[0], firstRight, 1e-6) << rate << " Hz";
        EXPECT_NEAR (energy (h.left), 1.0, 1e-3) << rate << " Hz";
        EXPECT_NEAR (energy (h.right), 1.0, 1e-3) << rate << " Hz";

        // The energy is spread out in time: most of it arrives after the first sample.
        EXPECT_LT (static_cast<double> (h.left[0]) * h.left[0], 0.01);
    }
}

TEST (VeilDisperser, SteadySineKeepsItsAmplitude)
{
    VeilDisperser veil;
    veil.prepare (48000.0);
    const double w = 2.0 * 3.141592653589793 * 1000.0 / 48000.0;
    float peak = 0.0f;
    for (int n = 0; n < 48000; ++n)
    {
        const auto x = static_cast<float> (0.1 * std::sin (w * n));
        const StereoPair y = veil.tick (x, x);
        // Only the second half counts, after the start-up transient has died away.
        if (n >= 24000)
            peak = std::max ({ peak, std::fabs (y.left), std::fabs (y.right) });
    }
    EXPECT_NEAR (peak, 0.1f, 1e-3f);
}

TEST (VeilDisperser, SilenceGivesExactZero)
{
    VeilDisperser veil;
    veil.prepare (48000.0);
    // The second pass checks that reset brings back exact zeros after the loud input fed at the
    // end of the first pass.
    for (int pass = 0; pass < 2; ++pass)
    {
        for (int n = 0; n < 5000; ++n)
        {
            const StereoPair y = veil.tick (0.0f, 0.0f);
            ASSERT_EQ (y.left, 0.0f) << "pass " << pass << ", sample " << n;
            ASSERT_EQ (y.right, 0.0f) << "pass " << pass << ", sample " << n;
        }
        for (int n = 0; n < 5000; ++n)
            veil.tick (n % 3 == 0 ? 3.0f : -2.0f, 1.0f);
        veil.reset();
    }
}

// Every intermediate is held to +-4: an input of 10 is an input of 4, and nothing non-finite
// gets into the rings.
TEST (VeilDisperser, LoudAndBadInputIsClampedAndFlushed)
{
    VeilDisperser a, b;
    a.prepare (44100.0);
    b.prepare (44100.0);
    for (int n = 0; n < 5000; ++n)
    {
        // The sign flips every 7 samples, making a square wave; b gets the same wave at the clamp
        // level, so both outputs must match bit for bit.
        const float sign = (n / 7) % 2 == 0 ? 1.0f : -1.0f;
        const StereoPair ya = a.tick (10.0f * sign, -100.0f * sign);
        const StereoPair yb = b.tick (4.0f * sign, -4.0f * sign);
        ASSERT_EQ (ya.left, yb.left) << "sample " << n;
        ASSERT_EQ (ya.right, yb.right) << "sample " << n;
        ASSERT_LE (std::fabs (ya.left), 4.0f);
    }

    // Offsetting the index by one gives each side a different bad value on every sample.
    const float bad[] { nanF, inf, -inf, 1.0e-25f };
    for (int n = 0; n < 2000; ++n)
    {
        const StereoPair y = a.tick (bad[n % 4], bad[(n + 1) % 4]);
        ASSERT_TRUE (std::isfinite (y.left) && std::isfinite (y.right)) << "sample " << n;
    }
}

TEST (VeilDisperser, UnpreparedPassesItsSanitisedInput)
{
    VeilDisperser veil;
    // Before prepare there are no stages, so tick returns its input after clamping, with NaN and
    // 1e-21 both coming out as 0.
    EXPECT_EQ (veil.stageLength (false, 0), 0u);
    const StereoPair y = veil.tick (0.3f, -0.2f);
    EXPECT_EQ (y.left, 0.3f);
    EXPECT_EQ (y.right, -0.2f);
    EXPECT_EQ (veil.tick (10.0f, nanF).left, 4.0f);
    EXPECT_EQ (veil.tick (10.0f, nanF).right, 0.0f);
    EXPECT_EQ (veil.tick (1.0e-21f, -inf).left, 0.0f);
}
