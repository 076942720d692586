/*
 * Checks that quadexp::expOf gives exactly the bits of std::exp as a scalar, across four lanes and
 * on a two-lane pair, by walking the floats from -0 down to -1 and then trying a few zeros,
 * denormals and positives. It also checks FloatQuad's lane operations, flush and clamp against the
 * matching scalar expressions on special values. Finally it pins down the lane order of the
 * interleave, swap and pair-load shuffles.
 */
#include "dsp/FloatQuad.h"
#include "dsp/QuadExp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{
uint32_t bitsOf (float x)
{
    uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

float floatOf (uint32_t b)
{
    float x;
    std::memcpy (&x, &b, sizeof x);
    return x;
}

// Focus swaps std::exp for quadexp on exponents within [-0.64, 0], relying on identical bits.
// This walks [-1, 0] (and a little above 0) with a stride; QN_EXHAUSTIVE_EXP=1 in the environment
// walks every float of it (about 1.07e9 of them, some 20 s in a Release build).
TEST (QuadExp, GivesTheBitsOfStdExpAcrossTheStagesRange)
{
    // Only the variable's presence is tested, so any value, even 0 or empty, selects the
    // every-float walk.
    const bool everyFloat = std::getenv ("QN_EXHAUSTIVE_EXP") != nullptr;
    const uint32_t stride = everyFloat ? 1u : 997u;
    const uint32_t minusOne = bitsOf (-1.0f);

    uint64_t checked = 0;
    alignas (16) float lanes[4] {};
    // A negative float's bit pattern grows with its magnitude, so going from 0x80000000 (-0.0) up
    // to the bits of -1.0 walks from -0 down to -1.
    for (uint32_t b = 0x80000000u; b <= minusOne; b += stride)
    {
        const float x = floatOf (b);
        const float expected = std::exp (x);
        ASSERT_EQ (bitsOf (quadexp::expOf (x)), bitsOf (expected)) << x;

        // Each group of four walked values fills lanes, and the fourth one triggers the four-lane
        // and pair checks on them.
        lanes[checked % 4] = x;
        if (checked % 4 == 3)
        {
            alignas (16) float out[4];
            quadexp::expOf (FloatQuad::load (lanes)).store (out);
            for (int i = 0; i < 4; ++i)
                ASSERT_EQ (bitsOf (out[i]), bitsOf (std::exp (lanes[i]))) << lanes[i];
            // loadPair takes lanes[1] and lanes[2] and zeroes the upper lanes, and expOfPair must
            // leave those lanes at 0 rather than exp (0) = 1.
            quadexp::expOfPair (FloatQuad::loadPair (lanes + 1)).store (out);
            ASSERT_EQ (bitsOf (out[0]), bitsOf (std::exp (lanes[1])));
            ASSERT_EQ (bitsOf (out[1]), bitsOf (std::exp (lanes[2])));
            ASSERT_EQ (out[2], 0.0f);
            ASSERT_EQ (out[3], 0.0f);
        }
        ++checked;
    }
    // At stride 997 the walk covers 1065353216 patterns, about 1.07 million checks, so any stride
    // above 1065 would fail this check.
    EXPECT_GT (checked, 1000000u);

    // Zero, small positive values and denormals on both sides.
    for (const float x : { 0.0f, -0.0f, 1.0e-40f, -1.0e-40f, 1.0e-30f, 0.001f, 0.25f, 1.0f })
        EXPECT_EQ (bitsOf (quadexp::expOf (x)), bitsOf (std::exp (x))) << x;
    EXPECT_EQ (quadexp::expOf (0.0f), 1.0f);
    EXPECT_EQ (quadexp::expOf (-0.0f), 1.0f);
}

// The lane operations are the scalar operations lane by lane, NaN, infinities and signed zeros
// included; largerOf and smallerOf are the selects a < b ? b : a and b < a ? b : a.
TEST (FloatQuad, LanesFollowTheScalarExpressionsOnSpecialValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] { 0.0f, -0.0f, 1.0f, -1.0f, 1.0e-21f, -5.0e-21f, 31.5f, 32.0f, -40.0f, 1.0e30f, inf, -inf, nan, 3.0e-39f };
    constexpr size_t count = sizeof (values) / sizeof (values[0]);

    for (size_t i = 0; i < count; ++i)
    {
        for (size_t j = 0; j < count; ++j)
        {
            const float a = values[i], b = values[j];
            const FloatQuad qa = FloatQuad::fill (a), qb = FloatQuad::fill (b);
            // fill puts the same value in every lane, so lane 0 stands for all of them.
            const auto lane = [] (FloatQuad q) { return bitsOf (q.lane0()); };

            // The select keeps a unless a < b, so argument order matters: largerOf (NaN, 1) is
            // NaN, largerOf (1, NaN) is 1, and largerOf (-0, 0) stays -0.
            EXPECT_EQ (lane (largerOf (qa, qb)), bitsOf (a < b ? b : a)) << a << " " << b;
            EXPECT_EQ (lane (smallerOf (qa, qb)), bitsOf (b < a ? b : a)) << a << " " << b;
            EXPECT_EQ (lane (select (qa < qb, qa, qb)), bitsOf (a < b ? a : b));
            EXPECT_EQ (lane (select (qa <= qb, qa, qb)), bitsOf (a <= b ? a : b));
            EXPECT_EQ (lane (select (qa > qb, qa, qb)), bitsOf (a > b ? a : b));
            EXPECT_EQ (lane (select (qa >= qb, qa, qb)), bitsOf (a >= b ? a : b));
            EXPECT_EQ (lane (select (qa == qb, qa, qb)), bitsOf (a == b ? a : b));
            // Skipped when either value is NaN, because the result bits need not agree.
            if (! std::isnan (a) && ! std::isnan (b))
            {
                EXPECT_EQ (lane (qa + qb), bitsOf (a + b));
                EXPECT_EQ (lane (qa * qb), bitsOf (a * b));
                EXPECT_EQ (lane (qa - qb), bitsOf (a - b));
            }
        }

        const float x = values[i];
        const float a = std::fabs (x);
        // Magnitudes below 1e-20, infinities and NaN all flush to +0, and -0 becomes +0 as well.
        const float flushedRef = ((a >= 1.0e-20f) & (a <= 3.40282347e38f)) ? x : 0.0f;
        // Finite values beyond 32 clamp to 32 with their sign kept, so -40 gives -32; infinities
        // and NaN give +0.
        const float clampedRef = a <= 32.0f ? x : (a <= 3.40282347e38f ? std::copysign (32.0f, x) : 0.0f);
        EXPECT_EQ (bitsOf (flushed (FloatQuad::fill (x)).lane0()), bitsOf (flushedRef)) << x;
        EXPECT_EQ (bitsOf (clamped32 (FloatQuad::fill (x)).lane0()), bitsOf (clampedRef)) << x;
    }

    alignas (16) float out[4];
    // The low halves alternate as 1, 5, 2, 6, and the high form gives 3, 7, 4, 8.
    interleavedLow (FloatQuad::of (1, 2, 3, 4), FloatQuad::of (5, 6, 7, 8)).store (out);
    EXPECT_EQ (out[0], 1.0f);
    EXPECT_EQ (out[1], 5.0f);
    EXPECT_EQ (out[2], 2.0f);
    EXPECT_EQ (out[3], 6.0f);
    interleavedHigh (FloatQuad::of (1, 2, 3, 4), FloatQuad::of (5, 6, 7, 8)).store (out);
    EXPECT_EQ (out[0], 3.0f);
    EXPECT_EQ (out[3], 8.0f);
    halvesSwapped (FloatQuad::of (1, 2, 3, 4)).store (out);
    EXPECT_EQ (out[0], 3.0f);
    EXPECT_EQ (out[1], 4.0f);
    EXPECT_EQ (out[2], 1.0f);
    EXPECT_EQ (out[3], 2.0f);
    // Reads out[0] and out[1], which hold 3 and 4, and stores them back with the upper lanes
    // zeroed.
    FloatQuad::loadPair (out).store (out);
    EXPECT_EQ (out[1], 4.0f);
    EXPECT_EQ (out[2], 0.0f);
}
} // namespace
