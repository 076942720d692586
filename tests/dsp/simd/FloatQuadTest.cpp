/*
 * Holds each FloatQuad operation to the scalar expression it stands for. Every lane is filled with
 * one value and lane 0 is read back as bits. Each pair drawn from a set of special values goes
 * through the comparisons, selects and arithmetic, and each value alone goes through flushed and
 * clamped32 against reference expressions. The lane moves and loadPair are then checked on small
 * fixed quads.
 */
#include "dsp/simd/FloatQuad.h"
#include "FloatBits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

using namespace quenor::dsp;

namespace
{
// The lane operations are the scalar operations lane by lane, NaN, infinities and signed zeros
// included; largerOf and smallerOf are the selects a < b ? b : a and b < a ? b : a.
TEST (FloatQuad, LanesFollowTheScalarExpressionsOnSpecialValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // 1e-21 and -5e-21 lie below the flush threshold, 31.5, 32 and -40 lie around the clamp at 32,
    // 1e30 is large but finite, and 3e-39 is subnormal.
    const float values[] { 0.0f, -0.0f, 1.0f, -1.0f, 1.0e-21f, -5.0e-21f, 31.5f, 32.0f, -40.0f, 1.0e30f, inf, -inf, nan, 3.0e-39f };
    constexpr size_t count = sizeof (values) / sizeof (values[0]);

    for (size_t i = 0; i < count; ++i)
    {
        for (size_t j = 0; j < count; ++j)
        {
            const float a = values[i], b = values[j];
            const FloatQuad qa = FloatQuad::fill (a), qb = FloatQuad::fill (b);
            // fill puts the same value in all four lanes, so reading lane 0 is enough.
            const auto lane = [] (FloatQuad q) { return bitsOf (q.lane0()); };

            // The reference selects spell out the operand order: with a NaN on either side, a < b
            // is false, so largerOf must give a and smallerOf must give a.
            EXPECT_EQ (lane (largerOf (qa, qb)), bitsOf (a < b ? b : a)) << a << " " << b;
            EXPECT_EQ (lane (smallerOf (qa, qb)), bitsOf (b < a ? b : a)) << a << " " << b;
            EXPECT_EQ (lane (select (qa < qb, qa, qb)), bitsOf (a < b ? a : b));
            EXPECT_EQ (lane (select (qa <= qb, qa, qb)), bitsOf (a <= b ? a : b));
            EXPECT_EQ (lane (select (qa > qb, qa, qb)), bitsOf (a > b ? a : b));
            EXPECT_EQ (lane (select (qa >= qb, qa, qb)), bitsOf (a >= b ? a : b));
            EXPECT_EQ (lane (select (qa == qb, qa, qb)), bitsOf (a == b ? a : b));
            // Arithmetic is compared only when neither operand is NaN, so NaN payloads from + * -
            // are never compared.
            if (! std::isnan (a) && ! std::isnan (b))
            {
                EXPECT_EQ (lane (qa + qb), bitsOf (a + b));
                EXPECT_EQ (lane (qa * qb), bitsOf (a * b));
                EXPECT_EQ (lane (qa - qb), bitsOf (a - b));
            }
        }

        const float x = values[i];
        const float a = std::fabs (x);
        // Kept only when |x| lies in [1e-20, FLT_MAX]. NaN fails both comparisons and becomes +0,
        // infinities become +0, 1e-21 becomes +0, and -40 stays -40.
        const float flushedRef = ((a >= 1.0e-20f) & (a <= 3.40282347e38f)) ? x : 0.0f;
        // -40 becomes -32 with its sign kept, 31.5 stays, infinities become 0, and NaN fails both
        // tests and becomes 0.
        const float clampedRef = a <= 32.0f ? x : (a <= 3.40282347e38f ? std::copysign (32.0f, x) : 0.0f);
        EXPECT_EQ (bitsOf (flushed (FloatQuad::fill (x)).lane0()), bitsOf (flushedRef)) << x;
        EXPECT_EQ (bitsOf (clamped32 (FloatQuad::fill (x)).lane0()), bitsOf (clampedRef)) << x;
    }

    // A 16-byte aligned buffer of one quad, reused for each store below.
    alignas (16) float out[4];
    // interleavedLow alternates the low lanes: a0, b0, a1, b1 = 1, 5, 2, 6.
    interleavedLow (FloatQuad::of (1, 2, 3, 4), FloatQuad::of (5, 6, 7, 8)).store (out);
    EXPECT_EQ (out[0], 1.0f);
    EXPECT_EQ (out[1], 5.0f);
    EXPECT_EQ (out[2], 2.0f);
    EXPECT_EQ (out[3], 6.0f);
    // interleavedHigh gives a2, b2, a3, b3; only the ends, 3 and 8, are checked.
    interleavedHigh (FloatQuad::of (1, 2, 3, 4), FloatQuad::of (5, 6, 7, 8)).store (out);
    EXPECT_EQ (out[0], 3.0f);
    EXPECT_EQ (out[3], 8.0f);
    halvesSwapped (FloatQuad::of (1, 2, 3, 4)).store (out);
    EXPECT_EQ (out[0], 3.0f);
    EXPECT_EQ (out[1], 4.0f);
    EXPECT_EQ (out[2], 1.0f);
    EXPECT_EQ (out[3], 2.0f);
    // out now holds 3, 4, 1, 2. loadPair reads its first two floats and zeroes the upper lanes, so
    // storing back gives 3, 4, 0, 0.
    FloatQuad::loadPair (out).store (out);
    EXPECT_EQ (out[1], 4.0f);
    EXPECT_EQ (out[2], 0.0f);
}
} // namespace
